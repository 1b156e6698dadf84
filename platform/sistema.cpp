#include "platform/sistema.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace bricola {

OraLocale OraAttuale() {
  std::time_t adesso = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &adesso);
#else
  localtime_r(&adesso, &tm);
#endif
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

std::int64_t MillisecondiMonotoni() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void Dormi(int millisecondi) {
  if (millisecondi > 0) std::this_thread::sleep_for(std::chrono::milliseconds(millisecondi));
}

std::size_t LunghezzaUnitaWindows(std::string_view percorso) {
  const auto separatore = [](char c) { return c == '/' || c == '\\'; };
  const auto lettera = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (percorso.size() >= 2 && lettera(percorso[0]) && percorso[1] == ':') return 2;
  // A share: two separators, the server's name, a separator, the share's name.
  if (percorso.size() < 3 || !separatore(percorso[0]) || !separatore(percorso[1]) || separatore(percorso[2])) return 0;
  std::size_t i = 2;
  while (i < percorso.size() && !separatore(percorso[i])) ++i;
  if (i + 1 >= percorso.size() || separatore(percorso[i + 1])) return 0;
  ++i;
  while (i < percorso.size() && !separatore(percorso[i])) ++i;
  return i;
}

}  // namespace bricola
