#include "base/testo_ini.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

namespace bricola {
namespace {

bool Vuoto(char c) { return c == ' ' || c == '\t'; }

std::string_view Rifila(std::string_view t) {
  while (!t.empty() && Vuoto(t.front())) t.remove_prefix(1);
  while (!t.empty() && Vuoto(t.back())) t.remove_suffix(1);
  return t;
}

int Esadecimale(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr char kCifre[] = "0123456789abcdef";
constexpr char kCifreMaiuscole[] = "0123456789ABCDEF";

std::string Esa(unsigned long v, const char* cifre, int minimo) {
  std::string s;
  do {
    s.insert(s.begin(), cifre[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  while (static_cast<int>(s.size()) < minimo) s.insert(s.begin(), '0');
  return s;
}

// The length of the UTF-8 sequence at `i`, 0 when the byte there starts none.
// The rule the corrupt-file check has always applied: lead byte, count of
// continuation bytes, no two-byte form below C2.
std::size_t LunghezzaUtf8(std::string_view t, std::size_t i) {
  const auto b = static_cast<unsigned char>(t[i]);
  const std::size_t n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || (n == 2 && b < 0xC2) || i + n > t.size()) return 0;
  for (std::size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80) return 0;
  return n;
}

// Code points D C80 to DCFF stand for the bytes 80 to FF that are not UTF-8.
constexpr unsigned long kByteGrezzo = 0xDC00;

void AggiungiCodice(std::string& s, unsigned long c) {
  if (c >= kByteGrezzo + 0x80 && c <= kByteGrezzo + 0xFF) {
    s += static_cast<char>(c - kByteGrezzo);
    return;
  }
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code point of the sequence at `i` of length `n` (LunghezzaUtf8).
unsigned long Codice(std::string_view t, std::size_t i, std::size_t n) {
  const auto b = static_cast<unsigned char>(t[i]);
  unsigned long c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
  return c;
}

// The control characters written as a letter after a backslash.
constexpr char kLettere[] = "abfnrtv";
constexpr char kControlli[] = "\a\b\f\n\r\t\v";

// The code of the digits of base `base` from `i` on (every one of them),
// moving `i` past them. A code beyond Unicode stays beyond it.
unsigned long LeggiCodice(std::string_view s, std::size_t& i, int base) {
  unsigned long codice = 0;
  for (int d; i < s.size() && (d = Esadecimale(s[i])) >= 0 && d < base; ++i)
    if (codice <= 0x10FFFF) codice = codice * static_cast<unsigned long>(base) + static_cast<unsigned long>(d);
  return codice;
}

// Decodes a value from `s`; stops at a ';' outside quotes. `fine`, when
// given, receives where the text of the value ends (before the blanks and the
// comment that follow it).
std::string Decodifica(std::string_view s, std::size_t* fine) {
  std::string out;
  std::string spazi;  // blanks outside quotes, kept only when more text follows
  bool virgolette = false;
  bool iniziato = false;
  std::size_t fineTesto = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (!virgolette && c == ';') break;
    if (!virgolette && Vuoto(c)) {
      if (iniziato) spazi += c;
      ++i;
      continue;
    }
    out += spazi;
    spazi.clear();
    iniziato = true;
    if (c == '"') {
      virgolette = !virgolette;
      ++i;
    } else if (c != '\\') {
      out += c;
      ++i;
    } else if (i + 1 == s.size()) {
      out += c;  // a backslash that ends the line is itself
      ++i;
    } else {
      const char e = s[i + 1];
      i += 2;
      if (const char* k = std::strchr(kLettere, e); k != nullptr && e != '\0') {
        out += kControlli[k - kLettere];
      } else if (e == 'x') {
        // Every hex digit that follows belongs to the code.
        if (i < s.size() && Esadecimale(s[i]) >= 0) AggiungiCodice(out, LeggiCodice(s, i, 16));
      } else if (e >= '0' && e <= '7') {
        --i;
        AggiungiCodice(out, LeggiCodice(s, i, 8));
      } else {
        out += e;  // '"', '\\' and any other character stand for themselves
      }
    }
    fineTesto = i;
  }
  if (fine != nullptr) *fine = fineTesto;
  // A stored value that starts with '@' has it doubled.
  if (out.size() >= 2 && out[0] == '@' && out[1] == '@') out.erase(0, 1);
  return out;
}

std::size_t FineRigaDa(std::string_view t, std::size_t i) {
  const std::size_t f = t.find_first_of("\r\n", i);
  return f == std::string_view::npos ? t.size() : f;
}

}  // namespace

bool TestoIniSano(std::string_view testo) {
  for (std::size_t i = 0; i < testo.size();) {
    const std::size_t n = LunghezzaUtf8(testo, i);
    if (n == 0) return false;
    i += n;
  }
  std::size_t inizio = 0;
  while (inizio <= testo.size()) {
    // A CR ends a line as LF does, CR LF included.
    const std::size_t fine = FineRigaDa(testo, inizio);
    std::string_view riga = testo.substr(inizio, fine - inizio);
    inizio = fine + 1;
    for (char c : riga) {
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') return false;
    }
    riga = Rifila(riga);
    if (riga.empty() || riga.front() == ';' || riga.front() == '#') continue;
    if (riga.front() == '[') {
      if (riga.back() != ']' || riga.size() < 3) return false;
      continue;
    }
    const auto uguale = riga.find('=');
    if (uguale == std::string_view::npos || uguale == 0) return false;
    // '"' would open a quoted text in the name and ';' a comment: no program
    // reading such a name can tell where it ends.
    if (riga.substr(0, uguale).find_first_of("\";") != std::string_view::npos) return false;
  }
  return true;
}

std::string DecodificaValoreIni(std::string_view scritto) { return Decodifica(scritto, nullptr); }

std::string CodificaValoreIni(std::string_view valore) {
  std::string v;
  if (!valore.empty() && valore.front() == '@') v = "@";
  v.append(valore);
  std::string out;
  bool virgolette = false;
  // After a \x code a hex digit is written as a code too, not to be read
  // as part of it.
  bool codiceAperto = false;
  for (std::size_t i = 0; i < v.size();) {
    const char c = v[i];
    const std::size_t n = LunghezzaUtf8(v, i);
    if (n == 0) {
      out += "\\x" + Esa(kByteGrezzo + static_cast<unsigned char>(c), kCifre, 1);
      codiceAperto = true;
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(v, i, n);
      codiceAperto = false;
      i += n;
      continue;
    }
    ++i;
    if (c == ';' || c == ',' || c == '=') virgolette = true;
    if (codiceAperto && Esadecimale(c) >= 0) {
      out += "\\x" + Esa(static_cast<unsigned char>(c), kCifre, 1);
      continue;
    }
    codiceAperto = false;
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (const char* k = std::strchr(kControlli, c); k != nullptr && c != '\0') {
      out += '\\';
      out += kLettere[k - kControlli];
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      out += "\\x" + Esa(static_cast<unsigned char>(c), kCifre, 1);
      codiceAperto = true;
    } else {
      out += c;
    }
  }
  if (virgolette || (!out.empty() && (out.front() == ' ' || out.back() == ' '))) out = '"' + out + '"';
  return out;
}

std::string CodificaNomeIni(std::string_view nome) {
  std::string out;
  for (std::size_t i = 0; i < nome.size();) {
    const char c = nome[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.') {
      out += c;
      ++i;
      continue;
    }
    const std::size_t n = LunghezzaUtf8(nome, i);
    const unsigned long codice = n == 0 ? kByteGrezzo + static_cast<unsigned char>(c) : Codice(nome, i, n);
    i += n == 0 ? 1 : n;
    if (codice <= 0xFF) {
      out += '%' + Esa(codice, kCifreMaiuscole, 2);
    } else if (codice <= 0xFFFF) {
      out += "%U" + Esa(codice, kCifreMaiuscole, 4);
    } else {
      const unsigned long resto = codice - 0x10000;
      out += "%U" + Esa(0xD800 + (resto >> 10), kCifreMaiuscole, 4);
      out += "%U" + Esa(0xDC00 + (resto & 0x3FF), kCifreMaiuscole, 4);
    }
  }
  return out;
}

std::string DecodificaNomeIni(std::string_view scritto) {
  std::string out;
  // A code that may be the first half of a pair, waiting for the second.
  unsigned long alto = 0;
  auto chiudi = [&] {
    if (alto != 0) AggiungiCodice(out, alto);
    alto = 0;
  };
  for (std::size_t i = 0; i < scritto.size();) {
    unsigned long codice = 0;
    std::size_t cifre = 0;
    if (scritto[i] == '%' && i + 5 < scritto.size() && scritto[i + 1] == 'U') {
      cifre = 4;
      for (std::size_t k = 2; k < 6 && cifre != 0; ++k) {
        const int d = Esadecimale(scritto[i + k]);
        if (d < 0) cifre = 0;
        codice = codice * 16 + static_cast<unsigned long>(d < 0 ? 0 : d);
      }
      if (cifre != 0) i += 6;
    }
    if (cifre == 0 && scritto[i] == '%' && i + 2 < scritto.size() && Esadecimale(scritto[i + 1]) >= 0 &&
        Esadecimale(scritto[i + 2]) >= 0) {
      cifre = 2;
      codice = static_cast<unsigned long>(Esadecimale(scritto[i + 1]) * 16 + Esadecimale(scritto[i + 2]));
      i += 3;
    }
    if (cifre == 0) {
      chiudi();
      out += scritto[i++];
      continue;
    }
    if (alto != 0 && codice >= 0xDC00 && codice <= 0xDFFF) {
      AggiungiCodice(out, 0x10000 + ((alto - 0xD800) << 10) + (codice - 0xDC00));
      alto = 0;
      continue;
    }
    chiudi();
    if (codice >= 0xD800 && codice <= 0xDBFF) {
      alto = codice;
    } else {
      AggiungiCodice(out, codice);
    }
  }
  chiudi();
  return out;
}

CTestoIni::CTestoIni(std::string contenuto) : testo(std::move(contenuto)) { Analizza(); }

void CTestoIni::Analizza() {
  righe.clear();
  const std::string_view t(testo);
  std::size_t sezione = std::string::npos;
  for (std::size_t inizio = 0; inizio < t.size();) {
    Riga r;
    r.inizio = inizio;
    r.fine = FineRigaDa(t, inizio);
    r.seguente = r.fine;
    if (r.seguente < t.size())
      r.seguente += (t[r.seguente] == '\r' && r.seguente + 1 < t.size() && t[r.seguente + 1] == '\n') ? 2 : 1;
    const std::string_view riga = Rifila(t.substr(r.inizio, r.fine - r.inizio));
    const auto uguale = riga.find('=');
    if (!riga.empty() && riga.front() == '[' && riga.back() == ']' && riga.size() >= 2) {
      r.tipo = Tipo::Sezione;
      r.nome = DecodificaNomeIni(Rifila(riga.substr(1, riga.size() - 2)));
      sezione = righe.size();
    } else if (!riga.empty() && riga.front() != ';' && riga.front() != '#' && uguale != std::string_view::npos &&
               uguale > 0) {
      r.tipo = Tipo::Voce;
      r.nome = DecodificaNomeIni(Rifila(riga.substr(0, uguale)));
      r.valore = t.find('=', r.inizio) + 1;
    }
    r.sezione = sezione;
    inizio = r.seguente;
    righe.push_back(std::move(r));
  }
}

std::size_t CTestoIni::Trova(std::string_view sezione, std::string_view nome) const {
  std::size_t trovata = righe.size();
  for (std::size_t k = 0; k < righe.size(); ++k) {
    const Riga& r = righe[k];
    if (r.tipo == Tipo::Voce && r.sezione != std::string::npos && righe[r.sezione].nome == sezione && r.nome == nome)
      trovata = k;
  }
  return trovata;
}

bool CTestoIni::Valore(std::string_view sezione, std::string_view nome, std::string* valore) const {
  const std::size_t k = Trova(sezione, nome);
  if (k == righe.size()) return false;
  const Riga& r = righe[k];
  *valore = Decodifica(std::string_view(testo).substr(r.valore, r.fine - r.valore), nullptr);
  return true;
}

std::vector<std::pair<std::string, std::string>> CTestoIni::Voci(std::string_view sezione) const {
  std::vector<std::pair<std::string, std::string>> voci;
  for (const Riga& r : righe) {
    if (r.tipo != Tipo::Voce || r.sezione == std::string::npos || righe[r.sezione].nome != sezione) continue;
    voci.emplace_back(r.nome, Decodifica(std::string_view(testo).substr(r.valore, r.fine - r.valore), nullptr));
  }
  return voci;
}

std::string CTestoIni::FineRiga() const {
  // The line end the file already uses.
  const std::size_t f = testo.find_first_of("\r\n");
  return f != std::string::npos && testo.compare(f, 2, "\r\n") == 0 ? "\r\n" : "\n";
}

void CTestoIni::Imposta(std::string_view sezione, std::string_view nome, std::string_view valore) {
  const std::string coppia = CodificaNomeIni(nome) + "=" + CodificaValoreIni(valore);
  const std::string a = FineRiga();
  const std::size_t k = Trova(sezione, nome);
  if (k != righe.size()) {
    // The line is rewritten from its start to the end of its value; a comment after it stays.
    const Riga& r = righe[k];
    std::size_t fineValore = 0;
    Decodifica(std::string_view(testo).substr(r.valore, r.fine - r.valore), &fineValore);
    testo.replace(r.inizio, r.valore + fineValore - r.inizio, coppia);
    Analizza();
    return;
  }
  // The last block of the section: after its last pair, or after its header.
  std::size_t dopo = righe.size();
  for (std::size_t j = 0; j < righe.size(); ++j) {
    const Riga& r = righe[j];
    if (r.tipo == Tipo::Sezione && r.nome == sezione) dopo = j;
    if (r.tipo == Tipo::Voce && dopo != righe.size() && r.sezione == righe[dopo].sezione) dopo = j;
  }
  if (dopo != righe.size()) {
    const Riga& r = righe[dopo];
    const bool terminata = r.seguente > r.fine;
    testo.insert(r.seguente, terminata ? coppia + a : a + coppia + a);
    Analizza();
    return;
  }
  if (!testo.empty()) {
    if (testo.back() != '\n' && testo.back() != '\r') testo += a;
    // A blank line before the new section, unless there is one already.
    if (!righe.empty() &&
        !Rifila(std::string_view(testo).substr(righe.back().inizio, righe.back().fine - righe.back().inizio)).empty())
      testo += a;
  }
  testo += "[" + CodificaNomeIni(sezione) + "]" + a + coppia + a;
  Analizza();
}

StatoFileIni LeggiFileIni(const std::string& percorso, std::string* testo) {
  std::error_code e;
  const auto tipo = std::filesystem::status(percorso, e).type();
  if (tipo == std::filesystem::file_type::not_found) return StatoFileIni::Mancante;
  if (e || tipo != std::filesystem::file_type::regular) return StatoFileIni::Illeggibile;
  std::ifstream f(percorso, std::ios::binary);
  if (!f) return StatoFileIni::Illeggibile;
  std::string contenuto;
  char blocco[4096];
  while (f.read(blocco, sizeof blocco) || f.gcount() > 0)
    contenuto.append(blocco, static_cast<std::size_t>(f.gcount()));
  if (f.bad()) return StatoFileIni::Illeggibile;
  const bool sano = TestoIniSano(contenuto);
  *testo = std::move(contenuto);
  return sano ? StatoFileIni::Integro : StatoFileIni::Guasto;
}

}  // namespace bricola
