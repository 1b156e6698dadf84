// The port numbers of a device map's values, the same on every system (the
// map itself is read where there is one).
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linee.h"

namespace bricola {

std::vector<int> NumeriMappaDispositivi(const std::vector<std::string>& dati, std::string_view prefisso) {
  std::vector<int> numeri;
  for (const std::string& d : dati) {
    if (d.size() <= prefisso.size() || std::string_view(d).substr(0, prefisso.size()) != prefisso) continue;
    // The number as a C conversion reads it: blanks, a sign, digits; what
    // follows them does not matter.
    std::size_t i = prefisso.size();
    while (i < d.size() && (d[i] == ' ' || d[i] == '\t')) ++i;
    bool negativo = false;
    if (i < d.size() && (d[i] == '+' || d[i] == '-')) negativo = d[i++] == '-';
    const std::size_t inizio = i;
    long long n = 0;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9' && n <= 0x7fffffff) n = n * 10 + (d[i++] - '0');
    if (i == inizio || negativo || n < 1 || n > 0x7fffffff) continue;
    numeri.push_back(static_cast<int>(n));
  }
  std::sort(numeri.begin(), numeri.end());
  return numeri;
}

}  // namespace bricola
