// What the boot check, the micro check and the micro erase share: one serial
// line and one loader on it, opened and started together, stepped until the
// loader ends, and closed by the same stop step.
#pragma once

#include <string>

#include "base/esiti.h"
#include "base/registro.h"
#include "comm/int_seriale.h"
#include "jobs/ferma_lavoro.h"
#include "jobs/linea_interrotta.h"

namespace bricola {

template <class Loader>
class CLavoroSeriale : public CFileRegistro {
 public:
  void ImpostaPorta(int n) { porta = n; }
  // The wake-up of whoever steps the job (not owned): the line signals it when
  // a reply a step armed has come. Set it while no job runs.
  void ImpostaSveglia(CSveglia* sveglia) { seriale.ImpostaSveglia(sveglia); }
  // Log path of the job and of its loader.
  void ImpostaRegistro(const std::string& percorso) {
    ImpostaFileRegistro(percorso);
    loader.ImpostaFileRegistro(percorso);
  }
  int Ferma(int* esito) {
    return FermaLavoro(*this, inCorso, "chiusura interfaccia", esito, [this] {
      loader.Termina();
      seriale.ChiudiLinea();
    });
  }
  int InCorso() const { return inCorso; }

  CIntSeriale seriale;
  Loader loader;
  int porta = 0;
  int inCorso = 0;

 protected:
  // Opens the line at `baud` and starts the loader through `avvia` (its code in
  // esito). A refused start logs `rigaRifiuto`, ends the loader when
  // `terminaRifiuto` says so, and closes the line. 1 started; 0 with the code.
  template <class Avvio>
  int AvviaSuLinea(int baud, const char* rigaRifiuto, bool terminaRifiuto, int* periodoTimer, int* fase,
                   int* esito, Avvio avvia) {
    if (!ApriLavoro(*this, inCorso, seriale, porta, baud, esito)) return 0;
    Registra("interfaccia aperta");
    if (!avvia(esito)) {
      Registra(rigaRifiuto);
      if (terminaRifiuto) loader.Termina();
      seriale.ChiudiLinea();
      return 0;
    }
    inCorso = 1;
    *periodoTimer = loader.PeriodoTimer();
    *fase = loader.fase;
    *esito = RC_OK;
    return 1;
  }
  // AvviaSuLinea for a ROM-bootstrap loader: a boot module of load kind
  // `tipoLoad` for the micro `tipoMicro`, without an image file.
  int AvviaBootstrap(int baud, int tipoLoad, int tipoMicro, const char* rigaRifiuto, int* periodoTimer, int* fase,
                     int* esito) {
    constexpr int kTipoModuloBoot = 1;
    return AvviaSuLinea(baud, rigaRifiuto, true, periodoTimer, fase, esito, [&](int* codice) {
      return loader.Avvia({}, 0, 0, 0, nullptr, kTipoModuloBoot, tipoLoad, tipoMicro, &seriale, 1, nullptr, 0,
                          codice);
    });
  }
  // One step of the loader; 0 once it has ended (also when the line ended
  // under it), leaving its phase and code in the loader.
  int PassoLoader(int* aggiorna) { return DopoPasso(&seriale, loader, loader.Passo(aggiorna)); }
  // The stop at the job's own end.
  void FermaAllaFine() {
    int esitoFerma = RC_OK;
    Ferma(&esitoFerma);
  }
};

}  // namespace bricola
