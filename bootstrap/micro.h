// The micros the ROM-bootstrap loaders serve, one row each: what identifies
// the micro, the dialect of its ROM bootstrap, its RAM-loader image and where
// the image goes in RAM, the flash sectors the boot writer may touch and the
// bauds a boot module for it carries. The boot writers, the micro check and
// the load job take what they need from here; adding a micro is a row, its
// writer leaf (if its family is new) and its simulated board.
#pragma once

#include <array>
#include <memory>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace bricola {

// One piece of a RAM loader: its RAM address and length (the pieces follow
// each other in the image file in sending order).
struct SPezzoRam {
  std::uint32_t indirizzo;
  std::uint32_t lunghezza;
};

enum class Dialetto { F2mc16Lx, F2mc16Fx, Fr };

// A short write the FR kernel's bootstrap makes after the kernel itself
// (a start vector, a mode register): up to two bytes at an address.
struct SSegmentoBreve {
  std::uint32_t indirizzo;
  std::uint8_t lunghezza;
  std::array<std::uint8_t, 2> dati;
};

struct SMicro {
  std::uint8_t lettera;       // what the micro check reports ('Q', 'R', ...)
  const char* nome;           // the name the micro check logs
  Dialetto dialetto;          // the ROM bootstrap's dialect
  int tipoLoad;               // the load kind of a boot module for this micro
  const char* file;           // the RAM-loader image in the loader directory
  std::size_t lunghezza;      // its exact length in bytes
  std::span<const SPezzoRam> pezzi;            // where the image goes, in sending order
  std::span<const SSegmentoBreve> segmenti;    // FR only: the short writes after the kernel
  std::uint32_t ramInizio, ramFine;            // RAM the pieces may occupy [inizio, fine)
  std::span<const std::uint32_t> settori;      // sector starts, then the end
  int velocitaAvvio, velocitaCaricatore;       // bauds of a boot module with a header
  bool identificaPrima;  // the load job identifies the micro before it lets the writer touch the flash
};

namespace micro_dati {
inline constexpr SPezzoRam kPezzi90F549[] = {{0x0251, 1534}, {0x0990, 198}};
inline constexpr SPezzoRam kPezzi90F345[] = {{0x0190, 1757}};
inline constexpr SPezzoRam kPezzi90F497[] = {{0x0190, 1732}};
inline constexpr SPezzoRam kPezzi96F338[] = {{0x7900, 1732}};
inline constexpr SPezzoRam kPezzi91F465[] = {{0x00030000, 0x3000}};
inline constexpr SSegmentoBreve kSegmenti91F465[] = {
    {0x0002FFFE, 2, {0x00, 0xD0}}, {0x0002FFF1, 1, {0x00}}, {0x0002FFF5, 1, {0x00}},
    {0x0002FFF9, 1, {0x00}},       {0x00000680, 1, {0x00}}, {0x00000681, 1, {0xFF}},
    {0x0003FFF0, 2, {0x00, 0x00}}};
inline constexpr std::uint32_t kSettori90F549[] = {0xFC0000, 0xFD0000, 0xFE0000, 0xFF0000,
                                                   0xFF8000, 0xFFA000, 0xFFC000, 0x1000000};
inline constexpr std::uint32_t kSettori90F345[] = {
    0xF80000, 0xF90000, 0xFA0000, 0xFB0000, 0xFB8000, 0xFBA000, 0xFBC000, 0xFC0000,
    0xFD0000, 0xFE0000, 0xFF0000, 0xFF8000, 0xFFA000, 0xFFC000, 0x1000000};
inline constexpr std::uint32_t kSettori90F497[] = {0xFF0000, 0xFF8000, 0xFFA000, 0xFFC000,
                                                   0x1000000};
inline constexpr std::uint32_t kSettori96F338[] = {0xDF0000, 0xDF2000, 0xDF4000, 0xDF6000,
                                                   0xDF8000};
inline constexpr std::uint32_t kSettori91F465[] = {0x148000, 0x14C000, 0x150000};
}  // namespace micro_dati

inline constexpr SMicro kMicri[] = {
    {.lettera = 'Q', .nome = "Fu90F549", .dialetto = Dialetto::F2mc16Lx, .tipoLoad = 2,
     .file = "mb90f549.bin", .lunghezza = 1732, .pezzi = micro_dati::kPezzi90F549,
     .segmenti = {}, .ramInizio = 0x0100, .ramFine = 0x1900, .settori = micro_dati::kSettori90F549,
     .velocitaAvvio = 4800, .velocitaCaricatore = 9600,
     .identificaPrima = false},
    {.lettera = 'R', .nome = "Fu90F345", .dialetto = Dialetto::F2mc16Lx, .tipoLoad = 6,
     .file = "mb90f345.bin", .lunghezza = 1757, .pezzi = micro_dati::kPezzi90F345,
     .segmenti = {}, .ramInizio = 0x0100, .ramFine = 0x2100, .settori = micro_dati::kSettori90F345,
     .velocitaAvvio = 4800, .velocitaCaricatore = 38400,
     .identificaPrima = false},
    {.lettera = 'S', .nome = "Fu90F497", .dialetto = Dialetto::F2mc16Lx, .tipoLoad = 1,
     .file = "mb90f497.bin", .lunghezza = 1732, .pezzi = micro_dati::kPezzi90F497,
     .segmenti = {}, .ramInizio = 0x0100, .ramFine = 0x0900, .settori = micro_dati::kSettori90F497,
     .velocitaAvvio = 4800, .velocitaCaricatore = 9600,
     .identificaPrima = false},
    {.lettera = 'T', .nome = "Fu96F338", .dialetto = Dialetto::F2mc16Fx, .tipoLoad = 8,
     .file = "mb96f338.bin", .lunghezza = 1732, .pezzi = micro_dati::kPezzi96F338,
     .segmenti = {}, .ramInizio = 0x0100, .ramFine = 0x8000, .settori = micro_dati::kSettori96F338,
     .velocitaAvvio = 19200, .velocitaCaricatore = 38400,
     .identificaPrima = false},
    {.lettera = 'U', .nome = "Fu91F465", .dialetto = Dialetto::Fr, .tipoLoad = 10,
     .file = "mb91f465-kernel.bin", .lunghezza = 12288, .pezzi = micro_dati::kPezzi91F465,
     .segmenti = micro_dati::kSegmenti91F465, .ramInizio = 0x00030000, .ramFine = 0x00040000,
     .settori = micro_dati::kSettori91F465, .velocitaAvvio = 9600, .velocitaCaricatore = 115200,
     .identificaPrima = true},
};

// The row of a letter, or null.
constexpr const SMicro* MicroDaLettera(std::uint8_t lettera) {
  for (const SMicro& m : kMicri) {
    if (m.lettera == lettera) return &m;
  }
  return nullptr;
}
// The row a boot module of load kind `tipoLoad` is written through, or null.
constexpr const SMicro* MicroDaTipoLoad(int tipoLoad) {
  for (const SMicro& m : kMicri) {
    if (m.tipoLoad == tipoLoad) return &m;
  }
  return nullptr;
}
// The row's index in kMicri.
constexpr std::size_t IndiceMicro(const SMicro& m) { return static_cast<std::size_t>(&m - kMicri); }
// The row of a letter that must exist (a compile-time lookup in the code that names it).
consteval const SMicro& Micro(std::uint8_t lettera) { return *MicroDaLettera(lettera); }

class CLoadBootstrap;
// A boot writer for the micro of a row, of the class of its dialect.
std::unique_ptr<CLoadBootstrap> CreaScrittoreBoot(const SMicro& micro);

}  // namespace bricola
