#include "load/protocollo_boot.h"

#include "base/esiti.h"
#include "image/file.h"
#include "load/load.h"

namespace bricola {

// --- frames -----------------------------------------------------------------------

CTrama& CTrama::Byte(std::uint8_t v) {
  byte[static_cast<std::size_t>(n++)] = v;
  return *this;
}

CTrama& CTrama::U16(std::uint16_t v) {
  ScriviU16(byte.data() + n, v);
  n += 2;
  return *this;
}

CTrama& CTrama::U32(std::uint32_t v) {
  ScriviU32(byte.data() + n, v);
  n += 4;
  return *this;
}

CTrama& CTrama::Indirizzo(std::uint32_t v, bool largo) {
  if (largo) return U32(v);
  Scrivi24(byte.data() + n, v);
  n += 3;
  return *this;
}

CTrama& CTrama::Dati(const std::uint8_t* dati, int quanti) {
  for (int i = 0; i < quanti; ++i) byte[static_cast<std::size_t>(n + i)] = dati[i];
  n += quanti;
  return *this;
}

CTrama& CTrama::Chiudi() {
  CLoadFujitsu::AggiungiControllo(byte.data(), n);
  n += 3;
  return *this;
}

CTrama TramaGetFirma() { return CTrama().Byte(kGetFirma).Chiudi(); }
CTrama TramaGetVersione() { return CTrama().Byte(kGetVersione).Chiudi(); }
CTrama TramaGetMicro() { return CTrama().Byte(kComandoEsteso).Byte(kGetMicro).Chiudi(); }
CTrama TramaGetVelocitaMassima() {
  return CTrama().Byte(kComandoEsteso).Byte(kGetVelocitaMassima).Chiudi();
}
CTrama TramaSetVelocita(std::uint8_t codiceVelocita) {
  return CTrama().Byte(kComandoEsteso).Byte(kSetVelocita).Byte(codiceVelocita).Chiudi();
}
CTrama TramaSetRemoto(std::uint16_t indirizzoCan) {
  return CTrama().Byte(kSetRemoto).U16(indirizzoCan).Chiudi();
}
CTrama TramaReboot() { return CTrama().Byte(kReboot).Chiudi(); }
CTrama TramaModoDati() { return CTrama().Byte(kComandoEsteso).Byte(kModoDati).Chiudi(); }
CTrama TramaLunBuf() { return CTrama().Byte(kLunBuf).Chiudi(); }
CTrama TramaFlashType(std::uint32_t base, std::uint16_t offset, std::uint8_t conteggio,
                      bool largo) {
  return CTrama().Byte(kFlashType).Indirizzo(base, largo).U16(offset).Byte(conteggio).Chiudi();
}
CTrama TramaFlashBlocco(std::uint32_t indirizzo, bool largo) {
  return CTrama().Byte(kComandoEsteso).Byte(kFlashBlocco).Indirizzo(indirizzo, largo).Chiudi();
}
CTrama TramaBlank(std::uint32_t primo, std::uint32_t ultimo, bool largo) {
  return CTrama().Byte(kBlank).Indirizzo(primo, largo).Indirizzo(ultimo, largo).Chiudi();
}
CTrama TramaErase(std::uint32_t indirizzo, bool largo) {
  return CTrama().Byte(kErase).Indirizzo(indirizzo, largo).Chiudi();
}
CTrama TramaWrite(std::uint32_t indirizzo, const std::uint8_t* dati, int n, bool largo) {
  return CTrama()
      .Byte(kWrite)
      .Indirizzo(indirizzo, largo)
      .U16(static_cast<std::uint16_t>(n))
      .Dati(dati, n)
      .Chiudi();
}
CTrama TramaRead(std::uint32_t indirizzo, std::uint16_t n, bool largo) {
  return CTrama().Byte(kRead).Indirizzo(indirizzo, largo).U16(n).Chiudi();
}
CTrama TramaCodice(std::uint16_t codiceMacchina, std::uint32_t indirizzoCan) {
  return CTrama()
      .Byte(kComandoEsteso)
      .Byte(kCodice)
      .U16(codiceMacchina)
      .U32(indirizzoCan)
      .Chiudi();
}
CTrama TramaFine() { return CTrama().Byte(kFine).Chiudi(); }

// --- field decoding -------------------------------------------------------------

int DimensioneBufferRemoto(std::uint8_t codice) {
  if (codice <= 128) return codice;
  return (codice - 128) * 16;
}

int TipoMicroDaCodice(std::uint16_t codiceMacchina) {
  if (codiceMacchina <= 0x0002) return 0;
  switch (codiceMacchina) {
    case 0x0013:
    case 0x0017:
    case 0x001E:
    case 0x0026:
      return 2;
    default:
      break;
  }
  if (codiceMacchina >= 0x1020 && codiceMacchina <= 0x1025) return 3;
  return 1;
}

bool MicroCompatibili(int tipoBoot, int tipoModulo) {
  switch (tipoBoot) {
    case 0: return tipoModulo == 0;
    case 1: return tipoModulo == 1 || tipoModulo == 5 || tipoModulo == 7;
    case 2: return tipoModulo == 2;
    case 3: return tipoModulo == 3;
    case 4: return tipoModulo == 4 || tipoModulo == 5 || tipoModulo == 7;
    case 6: return tipoModulo == 6 || tipoModulo == 7;
    case 8: return tipoModulo == 8 || tipoModulo == 7;
    case 9: return tipoModulo == 9 || tipoModulo == 7;
    default: return true;
  }
}

// --- the request table ----------------------------------------------------------

namespace {

// One row a request, in the order of Richiesta. Only what differs from the
// defaults of SRichiesta is written.
constexpr SRichiesta kRichieste[] = {
    {.primo = kGetFirma, .timeoutMs = 1000, .lunghezzaRisposta = 5, .tentativi = 5,
     .nack = Nack::Riga, .codiceNack = RC_REMOTE_UNREACHABLE, .nonGestito = false,
     .errataConByte = true,
     .invio = "InvioGetFirma:", .ricevuto = "GetFirmaRicevi: ricevuto margine %ld tick",
     .errata = "GetFirmaRicevi: risposta errata ", .prefisso = "GetFirmaRicevi: ",
     .testoNack = "GetFirmaRicevi: richiesta firma scheda remota non raggiungibile",
     .tentativo = "richiesta firma tentativo", .fineTentativi = "richiesta firma fine tentativi"},
    {.primo = kGetVersione, .timeoutMs = 1000, .lunghezzaRisposta = 4,
     .invio = "InvioGetVersione:", .ricevuto = "VersioneRicevi: ricevuto margine %ld tick",
     .errata = "VersioneRicevi: risposta errata", .prefisso = "VersioneRicevi: "},
    {.primo = kComandoEsteso, .timeoutMs = 1000, .lunghezzaRisposta = 4,
     .invio = "InvioGetMicro:", .ricevuto = "MicroRicevi: ricevuto margine %ld tick",
     .errata = "MicroRicevi: risposta errata", .prefisso = "MicroRicevi: "},
    {.primo = kComandoEsteso, .timeoutMs = 1000, .lunghezzaRisposta = 4,
     .invio = "InvioGetVelocitaMassima:",
     .ricevuto = "VelocitaMassimaRicevi: ricevuto margine %ld tick",
     .errata = "VelocitaMassimaRicevi: risposta errata", .prefisso = "VelocitaMassimaRicevi: "},
    {.primo = kComandoEsteso, .timeoutMs = 1000, .lunghezzaRisposta = 4,
     .invio = "InvioSetVelocita:", .ricevuto = "SetVelocitaRicevi: ricevuto margine %ld tick",
     .dopoMargine = "nuova velocita' 115200 bit/s",
     .errata = "SetVelocitaRicevi: risposta errata", .prefisso = "SetVelocitaRicevi: "},
    {.primo = kSetRemoto, .timeoutMs = 1000, .lunghezzaRisposta = 4, .tentativi = 5,
     .nack = Nack::Propria, .codiceNack = RC_REMOTE_LOAD, .nonGestito = false,
     .errataConByte = true, .codiceMancante = RC_REMOTE_LOAD,
     .invio = "InvioSetRemoto:", .ricevuto = "ricevuto set remoto margine %ld tick",
     .errata = "SetRemotoRicevi: risposta errata ", .prefisso = "InvioSetRemoto: ",
     .timeout = "InvioSetRemoto: nuova richiesta per timeout, ricevuti %d caratteri",
     .tentativo = "set remoto tentativo", .fineTentativi = "set remoto fine tentativi"},
    {.primo = kReboot, .timeoutMs = 2000, .lunghezzaRisposta = 4, .tentativi = 2,
     .nack = Nack::Riga, .codiceNack = RC_REBOOT, .nackFinale = true, .nonGestito = false,
     .codiceMancante = RC_REMOTE_UNREACHABLE,
     .invio = "InvioReboot:", .ricevuto = "ricevuto reboot margine %ld tick",
     .errata = "RebootRicevi: risposta errata", .prefisso = "RebootRicevi: ",
     .testoNack = "RebootRicevi: raggiunto numero max nack",
     .timeout = "RebootRicevi: nuova richiesta per timeout, ricevuti %d caratteri",
     .tentativo = "reboot tentativo", .fineTentativi = "reboot fine tentativi"},
    {.primo = kComandoEsteso, .timeoutMs = 1000, .lunghezzaRisposta = 4, .tentativi = 5,
     .codiceNack = RC_BOOT_NO_DATA, .nackFinale = true,
     .invio = "InvioModoDati:", .ricevuto = "ricevuto ModoDati margine %ld tick",
     .errata = "ModoDati: risposta errata", .prefisso = "ModoDati: ",
     .nonRiconosciuto = "ModoDati: non riconosciuto",
     .tentativo = "ModoDati nuovo tentativo", .fineTentativi = "ModoDati fine tentativi"},
    {.primo = kLunBuf, .timeoutMs = 2000, .lunghezzaRisposta = 4, .tentativi = 5,
     .invio = "InvioLunBuf:", .ricevuto = "ricevuto LunBuf margine %ld tick",
     .errata = "LunBuf: risposta errata", .prefisso = "LunBuf: ",
     .tentativo = "LunBuf nuovo tentativo", .fineTentativi = "LunBuf fine tentativi"},
    {.primo = kFlashType, .timeoutMs = 1000, .lunghezzaRisposta = 0, .tentativi = 1,
     .codiceNack = RC_FLASH_SPEC, .nackFinale = true,
     .invio = "InvioFlashType:", .ricevuto = "ricevuto FlashType margine %ld tick",
     .errata = "FlashType: risposta errata", .prefisso = "FlashType: ",
     .nonRiconosciuto = "FlashType: non riconosciuto",
     .tentativo = "FlashType nuovo tentativo", .fineTentativi = "FlashType fine tentativi"},
    {.primo = kFlashType, .timeoutMs = 1000, .lunghezzaRisposta = 0, .tentativi = 1,
     .codiceNack = RC_FLASH_SPEC, .nackFinale = true,
     .invio = "InvioFlashType:", .ricevuto = "ricevuto FlashSpec margine %ld tick",
     .errata = "FlashSpec: risposta errata", .prefisso = "FlashSpec: ",
     .nonRiconosciuto = "FlashSpec: non riconosciuto",
     .tentativo = "FlashSpec nuovo tentativo", .fineTentativi = "FlashSpec fine tentativi"},
    {.primo = kComandoEsteso, .timeoutMs = 1000, .lunghezzaRisposta = 13, .tentativi = 1,
     .codiceNack = RC_BLOCK_SPEC, .nackFinale = true,
     .invio = "InvioFlashBlocco:", .ricevuto = "ricevuto FlashBlocco margine %ld tick",
     .errata = "FlashBlocco: risposta errata", .prefisso = "FlashBlocco: ",
     .nonRiconosciuto = "FlashBlocco: non riconosciuto",
     .tentativo = "FlashBlocco nuovo tentativo", .fineTentativi = "FlashBlocco fine tentativi"},
    {.primo = kBlank, .timeoutMs = 6000, .lunghezzaRisposta = 5, .tentativi = 5,
     .invio = "InvioBlank:", .ricevuto = "ricevuto blank margine %ld tick",
     .inizioErrato = "BlankRicevi: inizio risposta errato",
     .errata = "BlankRicevi: risposta errata", .prefisso = "BlankRicevi: ",
     .tentativo = "blank nuovo tentativo", .fineTentativi = "blank fine tentativi"},
    {.primo = kErase, .timeoutMs = 8000, .lunghezzaRisposta = 5, .tentativi = 5,
     .invio = "InvioErase:", .ricevuto = "ricevuto erase margine %ld tick",
     .inizioErrato = "EraseRicevi: inizio risposta errato",
     .errata = "EraseRicevi: risposta errata", .prefisso = "EraseRicevi: ",
     .tentativo = "erase nuovo tentativo", .fineTentativi = "erase fine tentativi"},
    {.primo = kWrite, .timeoutMs = 3000, .lunghezzaRisposta = 4, .tentativi = 5,
     .ricevuto = "ricevuto write margine %ld tick", .errata = "WriteRicevi: risposta errata",
     .prefisso = "WriteRicevi: ",
     .tentativo = "write altro tentativo", .fineTentativi = "write errore definitivo"},
    {.primo = kRead, .timeoutMs = 1000, .lunghezzaRisposta = 0, .tentativi = 5,
     .margineConLunghezza = true,
     .ricevuto = "ricevuto read %d byte margine %ld tick", .errata = "ReadRicevi: risposta errata",
     .prefisso = "ReadRicevi: ",
     .tentativo = "read altro tentativo", .fineTentativi = "read errore definitivo"},
    {.primo = kComandoEsteso, .timeoutMs = 2000, .lunghezzaRisposta = 4, .tentativi = 5,
     .invio = "InvioCodice:", .ricevuto = "ricevuto Codice margine %ld tick",
     .errata = "CodiceRicevi: risposta errata", .prefisso = "Codice: ",
     .tentativo = "Codice nuovo tentativo", .fineTentativi = "Codice fine tentativi"},
    {.primo = kFine, .timeoutMs = 2000, .lunghezzaRisposta = 4,
     .nack = Nack::Ignorata, .nonGestito = false,
     .invio = "InvioFine:", .ricevuto = "FineRicevi: ricevuto margine %ld tick",
     .errata = "FineRicevi: risposta errata", .prefisso = "FineRicevi: "},
};
static_assert(sizeof kRichieste / sizeof kRichieste[0] == static_cast<int>(Richiesta::Numero));

}  // namespace

const SRichiesta& Descrizione(Richiesta r) { return kRichieste[static_cast<int>(r)]; }

// --- the judge ----------------------------------------------------------------------

bool ProvaAncora(int& tentativi, const char* testoTentativo, const char* testoFine, const CLoad& loader) {
  if (tentativi-- <= 1) {
    loader.Registra(testoFine);
    return false;
  }
  loader.Registra(testoTentativo);
  return true;
}

SGiudizio GiudicaRisposta(const SRichiesta& d, CLoadFujitsu& linea, const CLoad& loader,
                          std::uint8_t* risposta, int lunghezza) {
  if (lunghezza == 0) lunghezza = d.lunghezzaRisposta;
  const auto nonPronta = [&](Motivo motivo, int codice) {
    return SGiudizio{d.tentativo ? Verdetto::Riprova : Verdetto::Fallita, codice, motivo};
  };
  const int nuovi = linea.RiceviRisposta(risposta, lunghezza);
  const int ricevuti = linea.byteRicevuti;
  if (ricevuti >= lunghezza) {
    if (d.margineConLunghezza) {
      loader.RegistraValori(d.ricevuto, lunghezza - 3, loader.Margine());
    } else {
      loader.RegistraValore(d.ricevuto, loader.Margine());
    }
    if (d.dopoMargine) loader.Registra(d.dopoMargine);
    // Accepted Blank and Erase requests are announced by an extra command
    // byte before the reply; the check covers what follows it.
    const int eco = d.inizioErrato ? 1 : 0;
    if (eco && risposta[0] != d.primo) {
      loader.Registra(d.inizioErrato);
      return nonPronta(Motivo::Errata, d.codiceErrata);
    }
    if (!CLoadFujitsu::VerificaRisposta(risposta + eco, ricevuti - eco, d.primo)) {
      if (d.errataConByte) {
        loader.RegistraByte(d.errata, risposta, ricevuti);
      } else {
        loader.Registra(d.errata);
      }
      return nonPronta(Motivo::Errata, d.codiceErrata);
    }
    return {Verdetto::Pronta, RC_OK, Motivo::Nessuno};
  }
  if (nuovi && !d.giudicaSubito) return {};
  // An incomplete reply: a NACK, the deadline or keep waiting.
  if (d.nack != Nack::Ignorata && ricevuti == 1 && risposta[0] == kNack) {
    if (d.nack == Nack::Classifica) loader.RegistraConcat(d.prefisso, "errore per nack");
    if (d.nack == Nack::Riga) loader.Registra(d.testoNack);
    if (d.nonRiconosciuto) loader.Registra(d.nonRiconosciuto);
    if (d.nackFinale) return {Verdetto::Fallita, d.codiceNack, Motivo::Nack};
    return nonPronta(Motivo::Nack, d.codiceNack);
  }
  if (!loader.Scaduto()) return {};
  if (d.nonGestito && ricevuti == kLunghezzaNonGestito && risposta[0] == kComandoEsteso &&
      risposta[1] == kNonGestito) {
    loader.RegistraConcat(d.prefisso, "errore per comando non gestito");
    return nonPronta(Motivo::NonGestito, RC_INTERNAL);
  }
  if (d.timeout) {
    loader.RegistraValore(d.timeout, ricevuti);
  } else if (!d.timeoutConByte) {
    loader.RegistraPrefissoValore(d.prefisso, "timeout, ricevuti %d caratteri", ricevuti);
  } else if (ricevuti > 0) {
    loader.RegistraPrefissoByte(d.prefisso, "timeout, ricevuti", risposta, ricevuti);
  } else {
    loader.RegistraConcat(d.prefisso, "timeout, nessun carattere ricevuto");
  }
  return nonPronta(Motivo::Mancante, d.codiceMancante);
}

}  // namespace bricola
