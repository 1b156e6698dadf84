// The RAM loaders' engine of the F2MC boot writers. Once a writer's bootstrap
// has started the RAM loader, the writer hands the line over to it: the
// loader's baud, LunBuf, then a blank check on entering each sector, its erase
// when not blank, chunks cut at sector ends, all-FF chunks skipped, the verify
// pass and the erase of the signature sector. The RAM loaders speak the
// resident boot's frames; their replies go to the resident boot's judge with
// this engine's rows.
#pragma once

#include <cstdint>
#include <vector>

#include "bootstrap/micro.h"
#include "load/load.h"
#include "load/protocollo_boot.h"

namespace bricola {

class CLoadBootF2mc;

class CMotoreF2mc {
 public:
  // The writer lends its line, its log, its module file and its progress.
  CMotoreF2mc(CLoadBootF2mc& scrittore, const SMicro& micro);

  // Where the module's data starts, as the writer's start found it: the offset
  // of its records, their number, the first record's address and length.
  void Prepara(std::uint32_t inizioModulo, int blocchi, std::uint32_t indirizzo, std::uint32_t resto);
  // The line handed over: the RAM loader's baud, then LunBuf with its attempts.
  // 1 running; 0 the job ended.
  int Avvia();
  // One step of the engine: 1 running; 0 the job ended (the writer's esito set).
  int Passo(int* aggiorna);

  // Sector index of an address, -1 when it has none.
  int Settore(std::uint32_t indirizzo) const;
  std::uint8_t BufferRemoto() const { return bufferRemoto; }

 private:
  // The reply the engine waits for.
  enum class Attesa { LunBuf, Blank, Erase, Write, Read, EraseFirma };

  // Receivers, one per request.
  int LunBufRicevi();
  int BlankRicevi();
  int EraseRicevi();
  int WriteRicevi();
  int ReadRicevi();
  int EraseFirmaRicevi();

  bool Famiglia16Fx() const;
  bool BlankDovuto(int i) const;
  int InvioLunBuf();
  int InvioBlankOWrite();
  // The next chunk of the module after a blank check or an erase (phase: the
  // module is being sent); "<chi>: memoria inesistente" when it has no sector.
  int InvioPrimaScrittura(const char* chi);
  // 1 sent or skipped; 0 no sector for the chunk (esito 52); -1 another failure (esito set).
  int InvioScrittura(bool ripetizione);
  int TrasfWriteSuccessivo();
  // 1 sent; 0 no sector for the read; -1 another failure (esito set).
  int InvioLettura(bool ripetizione);
  // The read of the next piece; a piece with no sector ends the job ("<chi>: memoria inesistente").
  int InvioLetturaSeguente(const char* chi);
  int TrasfReadSuccessivo();
  int InvioErase(std::uint32_t indirizzo);
  // The judge of the resident-boot frames, with this engine's row.
  SGiudizio Giudica(const SRichiesta& riga, int lunghezza = 0);
  // A reply that is not ready: 1 keep waiting, rinvio for a retry, or the end.
  int Segui(const SGiudizio& g, int (CMotoreF2mc::*rinvio)(int));
  // A retry of the request (the row's retry pattern, then the same request again).
  int RiprovaLunBuf(int codice);
  int RiprovaErase(int codice);
  int RiprovaWrite(int codice);
  int RiprovaRead(int codice);

  CLoadBootF2mc& w;
  Attesa attesa = Attesa::LunBuf;
  int* aggiornaCorrente = nullptr;
  std::vector<std::uint32_t> tabellaSettori;  // starts, then the end
  int numeroSettori;
  std::uint32_t inizioModulo = 0;
  int settoreCorrente = 0;
  int ampiezzaScritta = 1;
  SRecordModulo inCorso;  // the walk over the module's data records
  std::uint8_t bufferRemoto = 0;
  std::uint8_t maxDatiScrittura = 0;
  std::uint16_t lunghezzaScrittura = 0;
  std::uint16_t lunghezzaLettura = 0;
  bool scritturaInviata = false;
  std::uint8_t datiScrittura[255] = {};
  std::uint8_t datiFile[255] = {};
};

}  // namespace bricola
