// Each job as the runner drives it: its step, its stop step and its figures.
// The start stays with the front end, which configures every job its own way.
#pragma once

#include <cstdint>
#include <string>

#include "jobs/esecutore.h"

namespace bricola {

class CCaricamento;
class CLettura;
class CCancellaMicro;
class CVerificaBoot;
class CVerificaMicro;
class CLetturaFlash;

void PassiCaricamento(SLavoroEsecutore& l, CCaricamento& caricamento);
void PassiLettura(SLavoroEsecutore& l, CLettura& lettura);
void PassiCancellaMicro(SLavoroEsecutore& l, CCancellaMicro& cancella);
// The check's machine code and boot version land in codice and versione.
void PassiVerificaBoot(SLavoroEsecutore& l, CVerificaBoot& verifica, std::uint16_t& codice, std::string& versione);
// The name the check reports lands in nome.
void PassiVerificaMicro(SLavoroEsecutore& l, CVerificaMicro& verifica, std::string& nome);
// The bytes read and to read land in fatti and totale.
void PassiLetturaFlash(SLavoroEsecutore& l, CLetturaFlash& lettura, std::uint32_t& fatti, std::uint32_t& totale);

}  // namespace bricola
