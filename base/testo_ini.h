// Settings files in INI form: "[section]" headers, "name=value" lines, ';' and
// '#' comment lines. The file is read and edited as text: a value written
// replaces its own line (or is added to its section), and every other line,
// comments included, stays as it was.
//
// Stored forms, the same the program has always written:
// - names: letters, digits, '_', '-' and '.' as they are, any other character
//   as %XX (its code up to FF) or %UXXXX ("Indirizzo%20CAN"); a name written
//   plainly ("Indirizzo CAN") reads the same;
// - values: UTF-8 text; between double quotes when it holds ';', ',' or '='
//   or starts or ends with a blank; '"' and '\' after a backslash, control
//   characters as \n \t \r ... or \xHH; a leading '@' doubled. A byte that is
//   not UTF-8 is written \xdcHH and reads back as that byte.
// Reading a value: blanks around it are dropped, ';' outside quotes starts a
// comment, a comma is an ordinary character, a backslash before any other
// character stands for that character.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bricola {

// Whether `testo` is a settings file as this program and a text editor write
// it: UTF-8 text whose lines (ended by LF, CR or CR LF) are blank, comments
// (';' or '#' first), "[section]" headers or "name=value" pairs whose name
// holds neither '"' nor ';'. Any other file is taken as corrupt.
bool TestoIniSano(std::string_view testo);

std::string CodificaValoreIni(std::string_view valore);
std::string DecodificaValoreIni(std::string_view scritto);
std::string CodificaNomeIni(std::string_view nome);
std::string DecodificaNomeIni(std::string_view scritto);

class CTestoIni {
 public:
  CTestoIni() = default;
  // Lines that are neither headers nor pairs are passed over (the entries of
  // a damaged file that can be read still count).
  explicit CTestoIni(std::string contenuto);

  const std::string& Testo() const { return testo; }

  // The value of `nome` in section `sezione` (names compared exactly; the last
  // line when the name is repeated); false when there is none.
  bool Valore(std::string_view sezione, std::string_view nome, std::string* valore) const;
  // Every pair of `sezione`, names and values decoded, in file order.
  std::vector<std::pair<std::string, std::string>> Voci(std::string_view sezione) const;

  // Sets `nome` of `sezione` to `valore`: the line that Valore reads is
  // rewritten (a comment at its end kept); without one, a line is added after
  // the last pair of the section's last block, and without the section, the
  // section is added at the end.
  void Imposta(std::string_view sezione, std::string_view nome, std::string_view valore);

 private:
  enum class Tipo { Altro, Sezione, Voce };
  struct Riga {
    std::size_t inizio = 0;    // first character
    std::size_t fine = 0;      // end of the text, before the line end
    std::size_t seguente = 0;  // start of the next line
    Tipo tipo = Tipo::Altro;
    std::string nome;         // of the section or of the pair, decoded
    std::size_t sezione = 0;  // index of the header the line stands under (its own for a header); npos when none
    std::size_t valore = 0;   // pair: where the value starts
  };

  void Analizza();
  // The pair `nome` of `sezione` that reads, or righe.size().
  std::size_t Trova(std::string_view sezione, std::string_view nome) const;
  std::string FineRiga() const;

  std::string testo;
  std::vector<Riga> righe;
};

// A settings file as found on disk: missing (a first run), readable and sound,
// readable but corrupt (TestoIniSano false), or unreadable (a directory, no
// permission, a read error).
enum class StatoFileIni { Mancante, Integro, Guasto, Illeggibile };
// The state of the file at `percorso`; its text in `testo` when it could be read.
StatoFileIni LeggiFileIni(const std::string& percorso, std::string* testo);

}  // namespace bricola
