#include "base/testi.h"

#include <iterator>

#include "base/esiti.h"

namespace bricola {

namespace {

// Each text as a pair of rows: the Italian form at the identifier, the English twin
// at identifier + kInglese. Texts are kept exactly as shown to the user, trailing
// blanks included ("No free flash memory ", "Write to a not existing flash ").
constexpr VoceTesto kTesti[] = {
    {256, "Distributore sconosciuto"},
    {256 + kInglese, "Unknown dispenser"},
    {257, "pacchetto oltre fine file"},
    {257 + kInglese, "beyond end packet"},
    {258, "Impossibile creare il timer di comunicazione"},
    {258 + kInglese, "Impossible to create the communication timer"},
    {259, "collegamento interrotto"},
    {259 + kInglese, "link interrupted"},
    {260, "attesa collegamento"},
    {260 + kInglese, "waiting link"},
    {261, "errore: scrittura flash non riuscita"},
    {261 + kInglese, "error: write to flash"},
    {262, "errore: impossibile scrivere il blocco"},
    {262 + kInglese, "error: write block"},
    {263, "errore: impossibile cancellare il blocco"},
    {263 + kInglese, "error: erase block"},
    {264, "errore: crc risposta errato"},
    {264 + kInglese, "error: bad answer crc"},
    {265, "errore: timeout su attesa risposta"},
    {265 + kInglese, "error: timeout waiting answer"},
    {266, "errore: risposta inattesa"},
    {266 + kInglese, "error: bad answer"},
    {267, "errore interno al programma"},
    {267 + kInglese, "internal error"},
    {268, "programma incompatibile con il distributore"},
    {268 + kInglese, "program and dispenser are not compatible"},
    {269, "errore: invio su seriale"},
    {269 + kInglese, "error: serial write"},
    {270, "errore: invio pacchetto"},
    {270 + kInglese, "error: sending packet"},
    {271, "pacchetto fuori sequenza"},
    {271 + kInglese, "packet out of sequence"},
    {272, "collegamento stabilito"},
    {272 + kInglese, "link active"},
    {273, "trasferimento completato"},
    {273 + kInglese, "upload complete"},
    {274, "overrun"},
    {274 + kInglese, "overrun"},
    {275, "File di programma corrotto"},
    {275 + kInglese, "Module corrupted"},
    {276, "Impossibile trasmettere sulla seriale specificata"},
    {276 + kInglese, "Sending data impossible"},
    {277, "Impossibile aprire la porta specificata"},
    {277 + kInglese, "Port open error"},
    {278, "Distributore selezionato incompatibile con il file specificato"},
    {278 + kInglese, "Selected file and dispenser at not compatible"},
    {279, "Impossibile aprire il file specificato"},
    {279 + kInglese, "Error opening file"},
    {280, " "},
    {280 + kInglese, " "},
    {282, "Informazioni su Bricola"},
    {282 + kInglese, "About Bricola"},
    {283, "Trasferimento"},
    {283 + kInglese, "Transfer"},
    {284, "Statistiche"},
    {284 + kInglese, "Statistics"},
    {285, "Cavo"},
    {285 + kInglese, "Cable"},
    {286, "Selezione file"},
    {286 + kInglese, "File selection"},
    {287, "Esci"},
    {287 + kInglese, "Exit"},
    {288, "Stato"},
    {288 + kInglese, "Status"},
    {289, "Tempo"},
    {289 + kInglese, "Time"},
    {290, "Velocità effettiva"},
    {290 + kInglese, "Effective speed"},
    {291, "Trasferiti"},
    {291 + kInglese, "Transferred"},
    {292, "Ritrasmessi"},
    {292 + kInglese, "Repeated"},
    {293, "Complessivi"},
    {293 + kInglese, "Total"},
    {294, "Rimanenti"},
    {294 + kInglese, "Remaining"},
    {295, "errore: tentativo scrittura in area boot"},
    {295 + kInglese, "error: write to boot area"},
    {297, "errore: nack"},
    {297 + kInglese, "error: nack"},
    {298, "Modulo corrotto"},
    {298 + kInglese, "Program module corrupted"},
    {301, "Progr. corrente"},
    {301 + kInglese, "Current prog."},
    {302, "Modulo"},
    {302 + kInglese, "Module"},
    {303, "Tipo"},
    {303 + kInglese, "Type"},
    {304, "Lungh."},
    {304 + kInglese, "Length"},
    {305, "File non accessibile"},
    {305 + kInglese, "File not accessible"},
    {306, "Impossibile caricare questo programma remotamente"},
    {306 + kInglese, "Can't load this program remotely"},
    {307, "errore: caricamento remoto non riuscito"},
    {307 + kInglese, "error: remote loading failed"},
    {308, "Attenzione: per caricare questo file bisogna utilizzare un cavo a cinque fili!"},
    {308 + kInglese, "Warning: a five-wire cable is needed to load this file!"},
    {309, "Nessun programma selezionato"},
    {309 + kInglese, "No program selected"},
    {311, "errore: reboot non riuscito"},
    {311 + kInglese, "error: reboot failed"},
    {325, "trasferimento caricatore"},
    {325 + kInglese, "sending loader"},
    {329, "Memox non trovata"},
    {329 + kInglese, "Can't find Memox"},
    {330, "La scheda remota selezionata non è raggiungibile"},
    {330 + kInglese, "Can't find remote card"},
    {332, "Versione boot %s, codice distributore %04X%s"},
    {332 + kInglese, "Boot version %s, dispenser code %04X%s"},
    {334, "Memoria flash esaurita"},
    {334 + kInglese, "No free flash memory "},
    {335, "Tipo modulo non caricabile"},
    {335 + kInglese, "Bad module type"},
    {336, "Errore indeterminato"},
    {336 + kInglese, "Unknown error"},
    {337, "Memox"},
    {337 + kInglese, "Memox"},
    {338, "Il boot presente non può caricare moduli dati"},
    {338 + kInglese, "The boot cannot load data modules"},
    {339, "Impossibile caricare un applicativo senza indirizzo CAN con un boot universale"},
    {339 + kInglese, "Can't load an application without CAN address by an universal boot"},
    {340, "Seleziona tutto"},
    {340 + kInglese, "Select all"},
    {341, "Deseleziona tutto"},
    {341 + kInglese, "Deselect all"},
    {342, "Impossibile leggere il contenuto tramite l'interfaccia selezionata"},
    {342 + kInglese, "Can't read by the selected interface"},
    {343, "Il file esiste già. Vuoi sovrascriverlo?"},
    {343 + kInglese, "The file already exists. Do you want to overwrite it?"},
    {344, "errore: impossibile leggere il blocco"},
    {344 + kInglese, "error: read block"},
    {345, "La chiave è vuota"},
    {345 + kInglese, "The key is empty"},
    {346, "Impossibile creare il file"},
    {346 + kInglese, "Errore creating file"},
    {347, "Tentativo di scrittura su flash inesistente"},
    {347 + kInglese, "Write to a not existing flash "},
    {348, "Flash esterna non presente"},
    {348 + kInglese, "External flash not present"},
    {349, "Informazioni sulla flash esterna non accessibili"},
    {349 + kInglese, "Can't get information about external flash"},
    {350, "Flash esterna sconosciuta"},
    {350 + kInglese, "External flash unknown"},
    {351, "Impossibile scrivere un boot sulla memoria esterna"},
    {351 + kInglese, "Can't write boot to external memory"},
    {352, "Impossibile leggere un boot dalla memoria esterna"},
    {352 + kInglese, "Can't read boot from external memory"},
    {353, "Vuoi veramente cancellare il contenuto della chiave?"},
    {353 + kInglese, "Do you really want to erase the content of the key?"},
    {354, "Errore durante la cancellazione"},
    {354 + kInglese, "Error erasing key"},
    {355, "Vuoi veramente sovrascrivere il contenuto della chiave?"},
    {355 + kInglese, "Do you really want to overwrite the content of the key?"},
    {356, "Il file esiste già"},
    {356 + kInglese, "The file already exists"},
    {357, "Il file è corrotto e non può essere caricato"},
    {357 + kInglese, "The file is corrupted and can't be loaded"},
    {358, "Memox sconosciuta"},
    {358 + kInglese, "Unknown Memox"},
    {359, "Memox accessibile dopo un aggiornamento del driver"},
    {359 + kInglese, "You need to upgrade the driver if you want to use this Memox"},
    {360, "Memox guasta o alimentazione insufficiente"},
    {360 + kInglese, "Memox damaged or low power supply"},
    {361, "Capacità Memox non sufficiente"},
    {361 + kInglese, "Memox too small"},
    {362, "verifica microcontrollore"},
    {362 + kInglese, "checking micro"},
    {363, "verifica trasferimento"},
    {363 + kInglese, "load checking"},
    {364, "trasferimento modulo"},
    {364 + kInglese, "loading module"},
    {365, "trasferimento fallito"},
    {365 + kInglese, "failure"},
    {366, "Errore di accesso alla seriale specificata"},
    {366 + kInglese, "Port management error"},
    {371, "Riconoscimento microcontrollore fallito"},
    {371 + kInglese, "Micro identification failed"},
    {372, "Togliere l'alimentazione alla scheda e fare click su OK"},
    {372 + kInglese, "Switch the board off and click OK"},
    {373, "Alimentare la scheda, attendere 5 secondi e fare click su OK"},
    {373 + kInglese, "Switch the board on, wait 5 seconds and click OK"},
    {374, "microcontrollore cancellato"},
    {374 + kInglese, "microcontroller erased"},
    {375, "programma incompatibile con la scheda elettronica"},
    {375 + kInglese, "Program and electronic card are not compatible"},
    {376, "memoria insufficiente per caricare il modulo"},
    {376 + kInglese, "insufficient memory to load the module"},
    {377, "impossibile leggere le specifiche della flash"},
    {377 + kInglese, "unable to read the memory specification"},
    {378, "impossibile leggere le specifiche dei blocchi"},
    {378 + kInglese, "unable to read block specification"},
    {379, "cancellazione microcontrollore in corso, attendere ..."},
    {379 + kInglese, "microcontroller erasing in progress, please wait ..."},
    {380, "verifica presenza boot"},
    {380 + kInglese, "check boot presence"},
    {381, "La procedura di cancellazione è disponibile esclusivamente per il microcontrollore 90F345"},
    {381 + kInglese, "The erase procedure is available only for the 90F345 microcontroller"},
    {382, "Il file contiene più di 100 moduli e non può essere caricato"},
    {382 + kInglese, "The file holds more than 100 modules and can't be loaded"},
};

constexpr bool SenzaDoppioni() {
  for (std::size_t i = 0; i < std::size(kTesti); ++i) {
    for (std::size_t j = i + 1; j < std::size(kTesti); ++j) {
      if (kTesti[i].identificativo == kTesti[j].identificativo) return false;
    }
  }
  return true;
}
static_assert(SenzaDoppioni(), "every identifier of the text table must be unique");

constexpr bool InEntrambeLeLingue(int identificativo) {
  bool italiano = false, inglese = false;
  for (const VoceTesto& v : kTesti) {
    italiano = italiano || v.identificativo == identificativo;
    inglese = inglese || v.identificativo == identificativo + kInglese;
  }
  return italiano && inglese;
}

// The texts called by name exist in both languages.
constexpr int kTestiConNome[] = {
    kTestoDistributoreSconosciuto, kTestoCollegamentoInterrotto, kTestoErroreInterno,
    kTestoTrasferimentoCompletato, kTestoFileCorrotto, kTestoInformazioni, kTestoTrasferimento,
    kTestoStatistiche, kTestoCavo, kTestoSelezioneFile, kTestoEsci, kTestoStato, kTestoTempo, kTestoVelocita,
    kTestoTrasferiti, kTestoRitrasmessi, kTestoComplessivi, kTestoRimanenti, kTestoModuloCorrotto,
    kTestoProgrammaCorrente, kTestoColonnaModulo, kTestoColonnaTipo, kTestoColonnaLunghezza,
    kTestoFileNonAccessibile, kTestoServeCavoCinqueFili, kTestoVersioneBoot, kTestoMemox,
    kTestoSelezionaTutto, kTestoDeselezionaTutto, kTestoSovrascriviFile, kTestoCancellaChiave,
    kTestoSovrascriviChiave, kTestoTogliAlimentazione, kTestoAlimentaScheda, kTestoMicroCancellato,
    kTestoCancellazioneSolo90F345};
constexpr bool NomiTuttiPresenti() {
  for (int id : kTestiConNome) {
    if (!InEntrambeLeLingue(id)) return false;
  }
  return true;
}
static_assert(NomiTuttiPresenti(), "every named text must have its Italian and English form");

}  // namespace

const char* Testo(int identificativo) {
  for (const VoceTesto& v : kTesti) {
    if (v.identificativo == identificativo) return v.testo;
  }
  return "";
}

const char* TestoDiEsito(int esito, int lingua) { return Testo(TestoEsito(esito) + lingua); }

const char* TestoDiFase(int fase, int lingua) { return Testo(TestoFase(fase) + lingua); }

const VoceTesto* TabellaTesti(int& numeroVoci) {
  numeroVoci = static_cast<int>(std::size(kTesti));
  return kTesti;
}

}  // namespace bricola
