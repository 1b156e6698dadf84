// The string table: every user-visible text that has an identifier.
// The Italian form sits at the identifier, the English twin at identifier + kInglese.
// The window always shows the Italian form; batch mode's final line uses English.
#pragma once

namespace bricola {

// Language offsets added to an identifier.
inline constexpr int kItaliano = 0;
inline constexpr int kInglese = 456;

// Identifiers of the texts the window and the board tool show by name (Italian form;
// add kInglese for the English twin).
inline constexpr int kTestoDistributoreSconosciuto = 256;    // "Distributore sconosciuto"
inline constexpr int kTestoCollegamentoInterrotto = 259;     // "collegamento interrotto"
inline constexpr int kTestoErroreInterno = 267;              // "errore interno al programma"
inline constexpr int kTestoTrasferimentoCompletato = 273;    // "trasferimento completato"
inline constexpr int kTestoFileCorrotto = 275;               // "File di programma corrotto"
inline constexpr int kTestoInformazioni = 282;               // "Informazioni su Bricola"
inline constexpr int kTestoTrasferimento = 283;              // "Trasferimento"
inline constexpr int kTestoStatistiche = 284;                // "Statistiche"
inline constexpr int kTestoCavo = 285;                       // "Cavo"
inline constexpr int kTestoSelezioneFile = 286;              // "Selezione file"
inline constexpr int kTestoEsci = 287;                       // "Esci"
inline constexpr int kTestoStato = 288;                      // "Stato"
inline constexpr int kTestoTempo = 289;                      // "Tempo"
inline constexpr int kTestoVelocita = 290;                   // "Velocità effettiva"
inline constexpr int kTestoTrasferiti = 291;                 // "Trasferiti"
inline constexpr int kTestoRitrasmessi = 292;                // "Ritrasmessi"
inline constexpr int kTestoComplessivi = 293;                // "Complessivi"
inline constexpr int kTestoRimanenti = 294;                  // "Rimanenti"
inline constexpr int kTestoModuloCorrotto = 298;             // "Modulo corrotto"
inline constexpr int kTestoProgrammaCorrente = 301;          // "Progr. corrente"
inline constexpr int kTestoColonnaModulo = 302;              // "Modulo"
inline constexpr int kTestoColonnaTipo = 303;                // "Tipo"
inline constexpr int kTestoColonnaLunghezza = 304;           // "Lungh."
inline constexpr int kTestoFileNonAccessibile = 305;         // "File non accessibile"
inline constexpr int kTestoServeCavoCinqueFili = 308;        // "Attenzione: ... cavo a cinque fili!"
inline constexpr int kTestoVersioneBoot = 332;               // "Versione boot %s, codice distributore %04X%s"
inline constexpr int kTestoMemox = 337;                      // "Memox"
inline constexpr int kTestoSelezionaTutto = 340;             // "Seleziona tutto"
inline constexpr int kTestoDeselezionaTutto = 341;           // "Deseleziona tutto"
inline constexpr int kTestoSovrascriviFile = 343;            // "Il file esiste già. Vuoi sovrascriverlo?"
inline constexpr int kTestoCancellaChiave = 353;             // "Vuoi veramente cancellare il contenuto della chiave?"
inline constexpr int kTestoSovrascriviChiave = 355;          // "Vuoi veramente sovrascrivere il contenuto della chiave?"
inline constexpr int kTestoTogliAlimentazione = 372;         // "Togliere l'alimentazione alla scheda e fare click su OK"
inline constexpr int kTestoAlimentaScheda = 373;             // "Alimentare la scheda, attendere 5 secondi e fare click su OK"
inline constexpr int kTestoMicroCancellato = 374;            // "microcontrollore cancellato"
inline constexpr int kTestoCancellazioneSolo90F345 = 381;    // "La procedura di cancellazione è disponibile ... 90F345"

// The text of an identifier (language offset included), UTF-8.
// An identifier with no text gives "" (never a null pointer).
const char* Testo(int identificativo);

// Text of a result code / phase code in the given language (kItaliano or kInglese).
const char* TestoDiEsito(int esito, int lingua = kItaliano);
const char* TestoDiFase(int fase, int lingua = kItaliano);

// Every row of the table (Italian and English forms alike, in table order),
// for checks over the whole table.
struct VoceTesto {
  int identificativo;
  const char* testo;
};
const VoceTesto* TabellaTesti(int& numeroVoci);

}  // namespace bricola
