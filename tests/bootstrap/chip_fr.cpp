#include "tests/bootstrap/chip_fr.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "comm/porta_seriale.h"
#include "load/load.h"

namespace bricola::prova {

namespace {

std::uint32_t Le(const Byte& b, std::size_t i, int n) {
  std::uint32_t v = 0;
  for (int k = n - 1; k >= 0; --k) v = (v << 8) | b[i + static_cast<std::size_t>(k)];
  return v;
}

// A hex number at the start of a command line; 0 when there is none.
std::uint32_t Esadecimale(const std::string& s) {
  return static_cast<std::uint32_t>(std::strtoul(s.c_str(), nullptr, 16));
}

}  // namespace

std::string DumpKernel(std::uint32_t a, const Byte& v) {
  char b[64];
  std::snprintf(b, sizeof b, "%03zX\r\n\r\n Reading %03zXh bytes from address %08X : \r\n\r\n\r\n", v.size(),
                v.size(), static_cast<unsigned>(a));
  std::string r = b;
  for (std::size_t i = 0; i < v.size(); i += 16) {
    std::snprintf(b, sizeof b, "%08X : ", static_cast<unsigned>(a + i));
    r += b;
    for (std::size_t k = i; k < v.size() && k < i + 16; ++k) {
      std::snprintf(b, sizeof b, "%02X ", v[k]);
      r += b;
    }
    r += "\r\n";
  }
  return r + ">";
}

void CChipFr::Reset() {
  stato = bootResidente ? Stato::Boot : Stato::Bootstrap;
  ingresso.clear();
  uscita.clear();
  prefisso = false;
  comando = 0;
  download = false;
  cr = 0;
  attesa = 0;
}

void CChipFr::Ricevi(const std::uint8_t* d, int n) {
  scrittureLinea.push_back(n);
  dalPc.insert(dalPc.end(), d, d + n);
  ingresso.insert(ingresso.end(), d, d + n);
  switch (stato) {
    case Stato::Boot: Boot(); break;
    case Stato::Bootstrap: Bootstrap(); break;
    case Stato::Kernel: Kernel(); break;
    default: ingresso.clear(); break;
  }
}

int CChipFr::Prendi(std::uint8_t* d, int n) {
  if (orologio && orologio->Millisecondi() < pronto) return 0;
  const int k = std::min<int>(n, static_cast<int>(uscita.size()));
  std::copy(uscita.begin(), uscita.begin() + k, d);
  uscita.erase(uscita.begin(), uscita.begin() + k);
  return k;
}

void CChipFr::Ritarda() {
  if (orologio) pronto = orologio->Millisecondi() + ritardoEcoMs;
}

void CChipFr::Boot() {
  while (!ingresso.empty()) {
    std::size_t n = 0;
    switch (ingresso[0]) {
      case 0xF3: n = 4; break;  // GetFirma
      case 0xF7: n = 5; break;  // GetMicro
      case 0xEF: n = 5; break;  // chip erase
      default: ingresso.erase(ingresso.begin()); continue;
    }
    if (ingresso.size() < n) return;
    const Byte r(ingresso.begin(), ingresso.begin() + static_cast<std::ptrdiff_t>(n));
    ingresso.erase(ingresso.begin(), ingresso.begin() + static_cast<std::ptrdiff_t>(n));
    if (HashRuota5(r.data(), static_cast<int>(n)) != 0) {
      ++trameErrate;
      continue;
    }
    if (r[0] == 0xF3) {
      Rispondi(ConControllo({0xF3, 0x10, 0x00}));
    } else if (r[0] == 0xF7) {
      Rispondi(ConControllo({0xF7, microBoot}));
    } else {
      // The boot hands over to the erase and is gone with the flash.
      flash.clear();
      bootResidente = false;
      chipCancellato = true;
      stato = Stato::Spento;
      ingresso.clear();
      return;
    }
  }
}

void CChipFr::Bootstrap() {
  while (!ingresso.empty()) {
    const std::uint8_t b = ingresso[0];
    if (b == 'V' && !prefisso && comando == 0) {
      ingresso.erase(ingresso.begin());
      Rispondi("F");
    } else if (b == 0x01 && !prefisso && comando == 0) {
      prefisso = true;
      ingresso.erase(ingresso.begin());
      Rispondi(Byte{ecoPrefisso});
      Ritarda();
    } else if (prefisso && (b == 0x02 || b == 0x03 || b == 0x04)) {
      comando = b;
      prefisso = false;
      ingresso.erase(ingresso.begin());
      Rispondi(Byte{static_cast<std::uint8_t>(0x80 | b)});
      Ritarda();
    } else if (comando == 0x04) {
      if (ingresso.size() < 4) return;
      ++chiamate;
      comando = 0;
      if (Le(ingresso, 0, 4) == 0x30000) stato = Stato::Kernel;
      ingresso.erase(ingresso.begin(), ingresso.begin() + 4);
      if (stato == Stato::Kernel) ingresso.clear();
      return;
    } else if (comando == 0x02 || comando == 0x03) {
      if (ingresso.size() < 6) return;
      const std::uint32_t a = Le(ingresso, 0, 4);
      const std::uint32_t l = Le(ingresso, 4, 2);
      if (comando == 0x02) {
        Byte r;
        std::uint16_t s = 0;
        for (std::uint32_t i = 0; i < l; ++i) {
          const auto it = ram.find(a + i);
          const std::uint8_t v = it == ram.end() ? 0 : it->second;
          r.push_back(v);
          s = static_cast<std::uint16_t>(s + v);
        }
        r.push_back(static_cast<std::uint8_t>(s));
        r.push_back(static_cast<std::uint8_t>(s >> 8));
        ingresso.erase(ingresso.begin(), ingresso.begin() + 6);
        comando = 0;
        Rispondi(r);
        continue;
      }
      if (ingresso.size() < 6 + l) return;
      std::uint16_t s = 0;
      for (std::uint32_t i = 0; i < l; ++i) {
        ram[a + i] = ingresso[6 + i];
        s = static_cast<std::uint16_t>(s + ingresso[6 + i]);
      }
      if (a == sommaErrataA) s = static_cast<std::uint16_t>(s + 1);
      ingresso.erase(ingresso.begin(), ingresso.begin() + 6 + l);
      comando = 0;
      Rispondi(Byte{static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
    } else {
      // A prefix not followed by a command, or a stray byte.
      prefisso = false;
      ingresso.erase(ingresso.begin());
    }
  }
}

void CChipFr::Kernel() {
  if (download) {
    Download();
    return;
  }
  const std::string c(ingresso.begin(), ingresso.end());
  comandi.push_back(c);
  ingresso.clear();
  char b[64];
  if (attesa == 'r' || attesa == 'p') {
    indirizzo = Esadecimale(c);
    Rispondi(c + (attesa == 'r' ? "\r\nLEN:" : "\r\nDATA:"));
    attesa = attesa == 'r' ? 'l' : 'd';
  } else if (attesa == 'l') {
    const std::size_t n = std::min<std::uint32_t>(Esadecimale(c), 0xFFF);
    Byte v;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t a = indirizzo + static_cast<std::uint32_t>(i);
      v.push_back(static_cast<std::uint8_t>(Flash(a) ^ (a == alteratoA ? 0x01 : 0x00)));
    }
    std::string d = DumpKernel(indirizzo, v);
    if (dumpRotti > 0 && d.size() > 57 + 11) {
      --dumpRotti;
      d[57 + 11] = 'q';
    }
    Rispondi(d);
    attesa = 0;
  } else if (attesa == 'd') {
    for (std::size_t k = 0; k < 4 && 2 * k + 2 <= c.size(); ++k) {
      Programma(indirizzo + static_cast<std::uint32_t>(k),
                static_cast<std::uint8_t>(Esadecimale(c.substr(2 * k, 2))));
    }
    Rispondi(c + "\r\n OK \r\n>");
    attesa = 0;
  } else if (attesa == 's') {
    const int settore = std::atoi(c.c_str());
    ++erase;
    const std::uint32_t da = settore == 4 ? 0x148000 : 0x14C000;
    for (auto it = flash.begin(); it != flash.end();)
      it = (it->first >= da && it->first < da + 0x4000) ? flash.erase(it) : std::next(it);
    std::snprintf(b, sizeof b, "%02d\r\n address=%08X\r\n Low erasing...\r\n High erasing...\r\n", settore % 100,
                  static_cast<unsigned>(da));
    Rispondi(std::string(b) + codaErase);
    attesa = 0;
  } else if (attesa == 'n') {
    if (c == "HEXDWL\r") {
      Rispondi("HEXDWL");
      download = true;
      cr = 0;
    }
    attesa = 0;
  } else if (c == "V") {
    Rispondi("F");
  } else if (c == "R\r") {
    Rispondi(" >");
  } else if (c == "b") {
    std::string r = " checking ...";
    for (std::uint32_t s : {0x140000u, 0x142000u, 0x144000u, 0x146000u, 0x148000u, 0x14C000u}) {
      const std::uint32_t fine = s + (s >= 0x148000 ? 0x4000u : 0x2000u);
      bool vuoto = true;
      for (const auto& [a, v] : flash) vuoto = vuoto && !(a >= s && a < fine && v != 0xFF);
      r += vuoto ? "1\r\n" : "0\r\n";
    }
    Rispondi(r);
  } else if (c == "s") {
    Rispondi("\r\n sector : ");
    attesa = 's';
  } else if (c == "n") {
    Rispondi("\r\n data ...\r\n");
    attesa = 'n';
  } else if (c == "r" || c == "p") {
    Rispondi("\r\nADDR:");
    attesa = c[0];
  }
}

void CChipFr::Download() {
  while (!ingresso.empty()) {
    if (ingresso[0] == '\r') {
      ingresso.erase(ingresso.begin());
      comandi.push_back("\r");
      if (++cr == 8) {
        download = false;
        Rispondi(">");
      }
      continue;
    }
    cr = 0;
    if (ingresso[0] != 'S') {
      ingresso.erase(ingresso.begin());
      continue;
    }
    if (ingresso.size() < 3 || ingresso.size() < 3u + ingresso[2]) return;
    const std::size_t conteggio = ingresso[2];
    if (ingresso[1] != '2' || conteggio < 4) {
      // No S2 record: the kernel throws its head away.
      ++trameErrate;
      ingresso.erase(ingresso.begin(), ingresso.begin() + 2);
      continue;
    }
    const std::size_t l = conteggio - 4;
    unsigned somma = 0;
    for (std::size_t i = 2; i < 6 + l; ++i) somma += ingresso[i];
    const bool buono = static_cast<std::uint8_t>(~somma) == ingresso[6 + l];
    const std::uint32_t a = static_cast<std::uint32_t>(ingresso[3] << 16 | ingresso[4] << 8 | ingresso[5]);
    comandi.push_back("S2");
    recordS2.emplace_back(a, l);
    if (buono) {
      for (std::size_t i = 0; i < l; ++i) Programma(a + static_cast<std::uint32_t>(i), ingresso[6 + i]);
    } else {
      ++trameErrate;
    }
    ingresso.erase(ingresso.begin(), ingresso.begin() + static_cast<std::ptrdiff_t>(7 + l));
    Rispondi(Byte{0x06});
  }
}

// --- the interface ----------------------------------------------------------------------------

void Collega(SStatoLinea& linea, CChipFr& chip) {
  linea.capo.ricevi = [&chip](const std::uint8_t* dati, int n) {
    chip.Ricevi(dati, n);
    return n;
  };
  linea.capo.prendi = [&chip](std::uint8_t* destinazione, int n) { return chip.Prendi(destinazione, n); };
  linea.capo.svuota = [&chip] { chip.Svuota(); };
  linea.resetScheda = [&chip] { chip.Reset(); };
}

}  // namespace bricola::prova
