// Whether the standard streams are terminals (batch mode redraws its progress
// line only on a terminal), and how their bytes go out.
#pragma once

namespace bricola {

bool ErroriSuTerminale();   // standard error is a terminal
bool IngressoSuTerminale();  // standard input is a terminal (someone may answer)
// Standard output and standard error carry the bytes as the program writes
// them, as on Linux: on Windows no LF becomes CR LF (the texts that end their
// lines with CR LF carry it themselves). Called once at start-up.
void UsciteSenzaTraduzione();

}  // namespace bricola
