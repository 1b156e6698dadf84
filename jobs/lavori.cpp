#include "jobs/lavori.h"

#include "jobs/cancella_micro.h"
#include "jobs/caricamento.h"
#include "jobs/lettura.h"
#include "jobs/lettura_flash.h"
#include "jobs/verifica_boot.h"
#include "jobs/verifica_micro.h"

namespace bricola {

namespace {

// Every job's stop step has the same shape; its result code is not wanted.
template <class Lavoro>
void Ferma(SLavoroEsecutore& l, Lavoro& lavoro) {
  l.ferma = [&lavoro] {
    int ignorato = 0;
    lavoro.Ferma(&ignorato);
  };
}

// The step of a job of modules (the load, the read of the key).
template <class Lavoro>
void PassoConModuli(SLavoroEsecutore& l, Lavoro& lavoro) {
  l.passo = [&lavoro](SPassoLavoro& p) {
    int aggiorna = 0, erroreModulo = 0;
    const bool continua = lavoro.Passo(&aggiorna, &erroreModulo, &p.fase, &p.esito) != 0;
    p.aggiorna = aggiorna != 0;
    p.erroreModulo = erroreModulo != 0;
    return continua;
  };
  Ferma(l, lavoro);
}

}  // namespace

void PassiCaricamento(SLavoroEsecutore& l, CCaricamento& caricamento) {
  PassoConModuli(l, caricamento);
  l.cifre = [&caricamento](SRapportoLavoro& c) {
    int modulo = 0, totali = 0, fatti = 0, ripetuti = 0, secondi = 0;
    if (!caricamento.Progresso(&modulo, &totali, &fatti, &ripetuti, &secondi)) return false;
    c.modulo = modulo + 1;
    c.totali = totali;
    c.fatti = fatti;
    c.ripetuti = ripetuti;
    c.secondi = secondi;
    // Known once the resident boot has answered (the loader starts at 0).
    const int codice = caricamento.LoaderBoot().CodiceScheda();
    if (codice != 0) c.codiceScheda = codice;
    return true;
  };
}

void PassiLettura(SLavoroEsecutore& l, CLettura& lettura) {
  PassoConModuli(l, lettura);
  l.cifre = [&lettura](SRapportoLavoro& c) {
    int modulo = 0, totali = 0, fatti = 0, secondi = 0;
    if (!lettura.Progresso(&modulo, &totali, &fatti, &secondi)) return false;
    c.modulo = modulo + 1;
    c.totali = totali;
    c.fatti = fatti;
    c.secondi = secondi;
    return true;
  };
}

void PassiCancellaMicro(SLavoroEsecutore& l, CCancellaMicro& cancella) {
  l.passo = [&cancella](SPassoLavoro& p) {
    int aggiorna = 0;
    const bool continua = cancella.Passo(&aggiorna, &p.fase, &p.esito) != 0;
    p.aggiorna = aggiorna != 0;
    return continua;
  };
  Ferma(l, cancella);
  l.cifre = [&cancella](SRapportoLavoro& c) {
    int totali = 0, fatti = 0, secondi = 0;
    if (!cancella.Progresso(&totali, &fatti, &secondi)) return false;
    c.totali = totali;
    c.fatti = fatti;
    c.secondi = secondi;
    return true;
  };
}

void PassiVerificaBoot(SLavoroEsecutore& l, CVerificaBoot& verifica, std::uint16_t& codice, std::string& versione) {
  l.passo = [&verifica, &codice, &versione](SPassoLavoro& p) {
    int aggiorna = 0;
    return verifica.Passo(&aggiorna, &p.fase, &p.esito, &codice, &versione) != 0;
  };
  Ferma(l, verifica);
}

void PassiVerificaMicro(SLavoroEsecutore& l, CVerificaMicro& verifica, std::string& nome) {
  l.passo = [&verifica, &nome](SPassoLavoro& p) {
    int aggiorna = 0;
    return verifica.Passo(&aggiorna, &p.fase, &p.esito, &nome) != 0;
  };
  Ferma(l, verifica);
}

void PassiLetturaFlash(SLavoroEsecutore& l, CLetturaFlash& lettura, std::uint32_t& fatti, std::uint32_t& totale) {
  l.passo = [&lettura, &fatti, &totale](SPassoLavoro& p) {
    int aggiorna = 0;
    return lettura.Passo(&aggiorna, &p.fase, &p.esito, &fatti, &totale) != 0;
  };
  Ferma(l, lettura);
  l.cifre = [&fatti, &totale](SRapportoLavoro& c) {
    c.fatti = fatti;
    c.totali = totale;
    return true;
  };
}

}  // namespace bricola
