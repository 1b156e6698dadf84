// A scripted MB91F465 behind the cable, for the FR boot writer: its ROM
// bootstrap (check, prefixed write, read and call, each prefix byte echoed)
// and, once the kernel is called, the kernel's text commands (blank check,
// sector erase, hex download of S2 records, hex dumps, Prog32). While its
// flash holds a resident boot a reset starts that boot, which answers GetFirma
// and GetMicro and erases the chip on request. Its flash behaves as flash
// does: a write only clears bits. Replies are immediate unless delayed by a
// fault; faults are set as fields.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/load/scheda_finta.h"

namespace bricola::prova {

// The dump the kernel answers to a read of the values at `a`.
std::string DumpKernel(std::uint32_t a, const Byte& v);

class CChipFr {
 public:
  // The board.
  bool bootResidente = false;  // the flash holds a boot that runs after a reset
  std::uint8_t microBoot = 8;  // its GetMicro answer

  // Faults.
  std::uint8_t ecoPrefisso = 0xF1;           // the echo of the prefix byte 01
  std::uint32_t sommaErrataA = 0xFFFFFFFF;   // the write to this address answers a wrong sum
  std::string codaErase = " OK \r\n";        // the end of the erase reply
  std::uint32_t alteratoA = 0xFFFFFFFF;      // this flash byte reads back changed
  int dumpRotti = 0;                         // so many dumps with a bad value first
  int ritardoEcoMs = 0;                      // the prefix echoes show this late (a slow line)
  COrologio* orologio = nullptr;

  // What happened.
  std::map<std::uint32_t, std::uint8_t> ram, flash;  // flash: absent = FF
  Byte dalPc;                                         // every byte in order
  std::vector<int> scrittureLinea;                    // length of each write of the PC
  std::vector<std::string> comandi;                   // kernel commands, one per line of the PC
  std::vector<std::pair<std::uint32_t, std::size_t>> recordS2;  // address and length of each record
  int chiamate = 0, erase = 0;
  bool chipCancellato = false;  // by the resident boot
  // Requests that break the protocol: an S2 record whose count or sum is
  // wrong, a boot frame whose check is wrong.
  int trameErrate = 0;

  void Reset();
  void Ricevi(const std::uint8_t* d, int n);
  int Prendi(std::uint8_t* d, int n);
  void Svuota() { uscita.clear(); }
  std::uint8_t Flash(std::uint32_t a) const {
    const auto it = flash.find(a);
    return it == flash.end() ? 0xFF : it->second;
  }

 private:
  enum class Stato { Spento, Boot, Bootstrap, Kernel };
  void Ritarda();
  void Rispondi(const Byte& b) { uscita.insert(uscita.end(), b.begin(), b.end()); }
  void Rispondi(const std::string& s) { Rispondi(Byte(s.begin(), s.end())); }
  void Programma(std::uint32_t a, std::uint8_t v) { flash[a] = static_cast<std::uint8_t>(Flash(a) & v); }
  void Boot();
  void Bootstrap();
  void Kernel();
  void Download();

  std::int64_t pronto = 0;
  Stato stato = Stato::Spento;
  Byte ingresso, uscita;
  bool prefisso = false;
  std::uint8_t comando = 0;
  bool download = false;
  int cr = 0;
  char attesa = 0;
  std::uint32_t indirizzo = 0;
};

// Puts the chip at the far end of the line: it hears what the PC writes,
// answers on it, and releasing DTR resets it.
void Collega(SStatoLinea& linea, CChipFr& chip);

}  // namespace bricola::prova
