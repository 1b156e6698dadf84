#include "app/porte.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <utility>

#include "app/impostazioni.h"
#include "base/testo_ini.h"
#include "comm/porta_seriale.h"
#include "platform/dispositivi.h"
#include "platform/linee.h"

namespace bricola {
namespace {

constexpr int kMaxNumeroPorta = 99;
constexpr int kPrimoComLibero = kUltimoComRiservato + 1;

bool ComRiservato(int n) { return n >= kPrimoComRiservato && n <= kUltimoComRiservato; }

struct Famiglia {
  std::string_view prefisso;  // base name before the index
  int primo;                  // COM number of index 0
  int quanti;                 // indexes covered
};

constexpr Famiglia kFamiglie[] = {
    {"ttyS", 1, 10},
    {"ttyUSB", 11, 20},
    {"ttyACM", 31, 20},
};

std::string_view NomeBase(std::string_view percorso) {
  const auto barra = percorso.find_last_of('/');
  return barra == std::string_view::npos ? percorso : percorso.substr(barra + 1);
}

// The same device under two names (a /dev/serial/by-id link and its target).
std::string Canonico(const std::string& percorso) {
  std::error_code e;
  auto c = std::filesystem::weakly_canonical(percorso, e);
  return e ? percorso : c.string();
}

// Fills a list from a map: numbers ascending, at most `capacita`.
int RiempiLista(const std::map<int, std::string>& m, int* lista, int capacita) {
  int n = 0;
  for (const auto& [numero, destinazione] : m) {
    if (n == capacita) break;
    lista[n++] = numero;
  }
  return n;
}

std::string Destinazione(const std::map<int, std::string>& m, int numero) {
  auto it = m.find(numero);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

int NumeroComDispositivo(std::string_view percorso) {
  // Windows names its ports itself: "COMn" (or "\\.\COMn").
  if (std::string_view com = percorso; com.find('/') == std::string_view::npos) {
    if (com.substr(0, 4) == "\\\\.\\") com.remove_prefix(4);
    if (com.substr(0, 3) == "COM") {
      const int n = NumeroTreCifre(com.substr(3));
      return n >= 1 && n <= kMaxNumeroPorta && !ComRiservato(n) ? n : 0;
    }
  }
  const std::string_view nome = NomeBase(percorso);
  for (const auto& f : kFamiglie) {
    if (nome.substr(0, f.prefisso.size()) != f.prefisso) continue;
    const int k = NumeroTreCifre(nome.substr(f.prefisso.size()));
    if (k >= 0 && k < f.quanti) return f.primo + k;
  }
  return 0;
}

MappaPorte ComponiMappaPorte(const MappaPorte& esplicite, const std::vector<std::string>& trovati,
                             const std::vector<int>& lptTrovate) {
  MappaPorte m;
  for (const auto& [n, d] : esplicite.com) {
    if (n < 1 || n > kMaxNumeroPorta || d.empty()) continue;
    if (ComRiservato(n)) {
      m.comRiservate.push_back(n);
      continue;
    }
    m.com[n] = d;
  }
  for (const auto& [n, d] : esplicite.lpt)
    if (n >= 1 && n <= kMaxNumeroPorta && !d.empty()) m.lpt[n] = d;
  // A parallel port of the machine without an entry: its driver device.
  for (int n : lptTrovate)
    if (n >= 1 && n <= kMaxNumeroPorta && !m.lpt.count(n)) m.lpt[n] = DispositivoDriverParallelo(n - 1);

  m.usb = esplicite.usb.empty() ? std::string("hid") : esplicite.usb;
  for (const auto& [k, d] : esplicite.pic)
    if (k >= 0 && k <= kMaxNumeroPorta && !d.empty()) m.pic[k] = d;

  std::set<std::string> giaNominati;
  for (const auto& [n, d] : m.com) giaNominati.insert(Canonico(d));

  std::vector<std::string> altri;
  std::set<std::string> visti;
  for (const auto& d : trovati) {
    if (d.empty() || !visti.insert(d).second || giaNominati.count(Canonico(d))) continue;
    const int numero = NumeroComDispositivo(d);
    if (numero == 0) {
      altri.push_back(d);
    } else if (!m.com.count(numero)) {
      m.com[numero] = d;  // a number an explicit entry uses stays the entry's
    }
  }
  std::sort(altri.begin(), altri.end());
  int libero = kPrimoComLibero;
  for (const auto& d : altri) {
    while (libero <= kMaxNumeroPorta && m.com.count(libero)) ++libero;
    if (libero > kMaxNumeroPorta) break;
    m.com[libero++] = d;
  }
  return m;
}

MappaPorte PorteDaVoci(const std::vector<std::pair<std::string, std::string>>& elenco) {
  MappaPorte m;
  // Names without case; of a name given twice, the last one counts.
  std::map<std::string, std::string> voci;
  for (const auto& [scritto, valore] : elenco) {
    std::string nome = scritto;
    for (char& c : nome) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    voci[nome] = valore;
  }
  for (const auto& [k, testoValore] : voci) {
    std::string_view valore(testoValore);
    while (!valore.empty() && std::isspace(static_cast<unsigned char>(valore.front()))) valore.remove_prefix(1);
    while (!valore.empty() && std::isspace(static_cast<unsigned char>(valore.back()))) valore.remove_suffix(1);
    if (valore.empty()) continue;
    if (k == "USB") {
      m.usb = valore;
      continue;
    }
    std::map<int, std::string>* destinazione = nullptr;
    int primo = 1;
    if (k.rfind("COM", 0) == 0) destinazione = &m.com;
    if (k.rfind("LPT", 0) == 0) destinazione = &m.lpt;
    if (k.rfind("PIC", 0) == 0) {
      destinazione = &m.pic;
      primo = 0;
    }
    if (destinazione == nullptr) continue;
    const int n = NumeroTreCifre(std::string_view(k).substr(3));
    if (n < primo || n > kMaxNumeroPorta) continue;
    (*destinazione)[n] = valore;
  }
  return m;
}

MappaPorte LeggiPorteImpostate(const std::string& percorsoIni) {
  std::string testo;
  // From a corrupt file too: the entries that can be read still count.
  LeggiFileIni(percorsoIni, &testo);
  return PorteDaVoci(CTestoIni(std::move(testo)).Voci(kSezionePorte));
}

MappaPorte MappaPorteAttuale() {
  return ComponiMappaPorte(PorteDaVoci(VociImpostazioniSezione(kSezionePorte)), EnumeraDispositiviSeriali(),
                           EnumeraPorteParallele());
}

void CMainProc::EnumeraPorte() {
  mappa = sorgentePorte ? sorgentePorte() : MappaPorteAttuale();
  numeroCom = RiempiLista(mappa.com, porteCom, kMaxCom);
  numeroLpt = RiempiLista(mappa.lpt, porteLpt, kMaxLpt);
  PuntiDispositivi punti;
  punti.usb = mappa.usb.empty() ? std::string("hid") : mappa.usb;
  punti.lpt = mappa.lpt;
  punti.pic = mappa.pic;
  ImpostaPuntiDispositivi(std::move(punti));
  // The jobs open COM numbers; this map says what each one is.
  ImpostaApritorePorta([com = mappa.com](int numero, int baud, bool dtr, bool rts) -> std::unique_ptr<LineaSeriale> {
    auto it = com.find(numero);
    if (it == com.end()) return nullptr;
    return ApriLinea(it->second, baud, dtr, rts);
  });
}

bool CMainProc::AggiornaPorte() {
  const int com = numeroCom;
  const int lpt = numeroLpt;
  EnumeraPorte();
  return com != numeroCom || lpt != numeroLpt;
}

int NumeroTreCifre(std::string_view cifre) {
  if (cifre.empty() || cifre.size() > 3) return -1;
  int v = 0;
  for (char c : cifre) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

std::optional<SPortaRiga> LeggiPortaRiga(std::string_view testo) {
  while (!testo.empty() && (testo.front() == ' ' || testo.front() == '\t')) testo.remove_prefix(1);
  while (!testo.empty() && (testo.back() == ' ' || testo.back() == '\t')) testo.remove_suffix(1);
  auto prefisso = [&testo](std::string_view p) {
    if (testo.size() < p.size()) return false;
    for (std::size_t i = 0; i < p.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(testo[i])) != p[i]) return false;
    testo.remove_prefix(p.size());
    return true;
  };
  SPortaRiga r;
  if (prefisso("USB")) {
    if (!testo.empty()) return std::nullopt;
    r.tipo = SPortaRiga::kUsb;
    return r;
  }
  const bool lpt = prefisso("LPT");
  const bool com = !lpt && prefisso("COM");
  r.numero = NumeroTreCifre(testo);
  if (r.numero < 0) return std::nullopt;
  if (lpt) {
    r.tipo = SPortaRiga::kLptNome;
  } else if (!com && r.numero == CMainProc::kCodiceUsb + 1) {
    r.tipo = SPortaRiga::kUsb;
  } else if (!com && r.numero > CMainProc::kCodiceLpt && r.numero <= CMainProc::kCodiceLpt + CMainProc::kMaxLpt) {
    r.tipo = SPortaRiga::kLptPosto;
    r.numero -= CMainProc::kCodiceLpt;
  }
  return r;
}

bool CMainProc::ScegliPorta(std::string_view portaTesto, int codiceSalvato) {
  const bool conValore = !portaTesto.empty();
  if (const auto r = conValore ? LeggiPortaRiga(portaTesto) : std::nullopt) {
    switch (r->tipo) {
      case SPortaRiga::kUsb:
        codicePorta = kCodiceUsb;
        return true;
      case SPortaRiga::kLptPosto:
        if (r->numero <= numeroLpt) {
          codicePorta = kCodiceLpt + r->numero - 1;
          return true;
        }
        break;
      case SPortaRiga::kLptNome:
        for (int k = 0; k < numeroLpt; ++k) {
          if (porteLpt[k] == r->numero) {
            codicePorta = kCodiceLpt + k;
            return true;
          }
        }
        break;
      case SPortaRiga::kCom:
        for (int k = 0; k < numeroCom; ++k) {
          if (porteCom[k] == r->numero) {
            codicePorta = k;
            return true;
          }
        }
        break;
    }
  }
  // No value, or one that names no port here: the stored code, corrected when
  // it no longer fits the lists.
  const int s = codiceSalvato;
  if (s == kCodiceUsb) {
    codicePorta = kCodiceUsb;
  } else if (s >= kCodiceLpt && s < kCodiceUsb) {
    codicePorta = (s - kCodiceLpt < numeroLpt) ? s : kCodiceLpt;
  } else if (s >= kCodicePic) {
    codicePorta = s;
  } else {
    codicePorta = (s >= 0 && s < numeroCom) ? s : 0;
  }
  return !conValore;
}

std::string CMainProc::PortaAssente(std::string_view portaTesto, int lingua) {
  const bool it = lingua == kItaliano;
  const std::string valore = "-C " + std::string(portaTesto) + ": ";
  const auto r = LeggiPortaRiga(portaTesto);
  if (!r || r->numero == 0) {
    return valore + (it ? "non è una porta (n o COMn per una seriale, 50+n per la n-esima LPT, 61 per la Memox USB)"
                        : "not a port (n or COMn for a serial port, 50+n for the nth LPT port, 61 for the Memox on USB)");
  }
  const std::string n = std::to_string(r->numero);
  switch (r->tipo) {
    case SPortaRiga::kLptPosto:
      return valore + (it ? "questo computer ha meno di " + n + " porte LPT"
                          : "this machine has fewer than " + n + " LPT ports");
    case SPortaRiga::kLptNome:
      return valore + (it ? "la porta LPT" + n + " non è presente" : "there is no LPT" + n + " on this machine");
    default:
      return valore + (it ? "la porta COM" + n + " non è presente" : "there is no COM" + n + " on this machine");
  }
}

int CMainProc::TipoInterfaccia() const {
  if (Usb()) return kTipoUsb;
  if (Parallela()) return kTipoParallela;
  if (Pic()) return kTipoPic;
  return kTipoSeriale;
}

int CMainProc::NumeroPorta() const {
  if (Usb()) return 0;
  if (Parallela()) {
    const int k = codicePorta - kCodiceLpt;
    return k < numeroLpt ? porteLpt[k] - 1 : -1;
  }
  if (Pic()) return codicePorta - kCodicePic;
  return (codicePorta >= 0 && codicePorta < numeroCom) ? porteCom[codicePorta] - 1 : -1;
}

void CMainProc::LimitaSeriale() {
  if (codicePorta >= numeroCom) codicePorta = numeroCom - 1;
}

std::string CMainProc::DestinazioneCom(int numero) const { return Destinazione(mappa.com, numero); }
std::string CMainProc::DestinazioneLpt(int numero) const { return Destinazione(mappa.lpt, numero); }

void CMainProc::RegistraPorte() const {
  RegistraValore("porte COM: %d", numeroCom);
  for (int k = 0; k < numeroCom; ++k) {
    RegistraConcat("COM" + std::to_string(porteCom[k]) + " = ", DestinazioneCom(porteCom[k]));
  }
  for (int n : mappa.comRiservate) RegistraValore("COM%d esclusa: numero riservato alla Memox", n);
  RegistraValore("porte LPT: %d", numeroLpt);
  for (int k = 0; k < numeroLpt; ++k) {
    RegistraConcat("LPT" + std::to_string(porteLpt[k]) + " = ", DestinazioneLpt(porteLpt[k]));
  }
  // An endpoint this system cannot reach (a Unix socket on Windows) says so.
  std::vector<std::string> punti{mappa.usb};
  for (const auto& [n, d] : mappa.lpt) punti.push_back(d);
  for (const auto& [k, d] : mappa.pic) punti.push_back(d);
  for (const auto& d : punti) {
    if (const std::string perche = PuntoNonDisponibile(d); !perche.empty()) Registra(perche);
  }
}

void RegistraPorteAvvio(const std::string& percorsoRegistro) {
  if (percorsoRegistro.empty()) return;
  CMainProc porte;
  porte.ImpostaFileRegistro(percorsoRegistro);
  porte.EnumeraPorte();
  porte.RegistraPorte();
}

}  // namespace bricola
