// The serial (COM) interface: a board's resident boot and the ROM bootstraps
// are reached through it. One object is one open line, with everything a
// loader does to it: bytes out, bytes in, purge, baud rate, stop bits, DTR
// and RTS. A receive thread of its own makes the reads a loader arms with
// AttendiRisposta and stores what arrives; the loader takes it with
// LeggiLinea on its steps and never waits on the line itself. Nothing is
// shared between two objects: each line has its own lock and receive thread,
// and several lines can be open in one process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "comm/interfaccia.h"

namespace bricola {

class LineaSeriale;  // back-end of the open line (platform/linea_seriale.h)

class CIntSeriale : public CInterfaccia {
 public:
  static constexpr int kDimensioneBuffer = 10240;

  CIntSeriale();
  // Whoever opened the line closes it; a line still open here is closed all
  // the same, since its receive thread could not outlive the object.
  ~CIntSeriale() override;

  int ApriLinea(int porta, int baud, int flagLinee, int* esito) override;
  int RiapriLinea(int* esito) override;
  int ChiudiLinea() override;
  int ScriviLinea(const std::uint8_t* dati, int lunghezza) override;
  int LeggiLinea(std::uint8_t* destinazione, int lunghezza) override;
  int SvuotaLinea() override;
  void AttendiRisposta(int conteggio, int timeoutMs) override;
  int ImpostaBaud(int baud) override;
  int ImpostaBitStop(int n) override;
  int ImpostaDtr(bool alto) override;
  int ImpostaRts(bool alto) override;
  int LeggiDiretta(std::uint8_t* destinazione, int lunghezza, int timeoutMs) override;
  std::string LineaInterrotta() const override;

  // Opens the interface on a back-end the caller has already opened (a line
  // that no COM number names); as ApriLinea from there on. RiapriLinea of such
  // a line goes through the COM number of the last ApriLinea.
  int ApriSu(std::unique_ptr<LineaSeriale> nuova, int* esito);

  // Bytes received and not yet taken.
  int ByteRicevuti() const;

  int numeroPorta = 0;  // 0-based: the device is COM(numeroPorta + 1)
  int velocitaLinea = 0;
  int lineeAttive = 0;
  std::atomic<int> fermaThread{0};
  // Arming of the receive thread (written under mutexEvento).
  int byteRichiesti = 0;
  int timeoutRichiesto = 0;
  // Time of the read the receive thread made last, in ms (receive thread only).
  int timeoutCorrente = 0;

 private:
  // The line's lock: handed over in the order of arrival and waited for
  // without a time limit. A write can never miss it: whoever holds it makes
  // one call of bounded length (a read slice of the receive thread, a write,
  // a purge or a line change), and the receive thread, which asks for it
  // again right after each slice, queues behind a write that came first.
  class CTurni {
   public:
    void Prendi();
    void Rilascia();

   private:
    std::mutex m_;
    std::condition_variable cv_;
    std::uint64_t prossimo_ = 0;  // next number to hand out
    std::uint64_t servito_ = 0;   // number whose turn it is
  };

  // One call on the open line under its lock; `fallita` when the line is
  // closed or has ended.
  template <typename F>
  int ConLinea(int fallita, F&& operazione);
  // A change of the line's settings under its lock: 1 done, 0 failed.
  template <typename F>
  int CambioLinea(F&& cambio);
  // After a failed call, under the lock: a line that has ended is marked so,
  // and whoever steps the job is woken to see it.
  void Controlla();
  int Avvia(int* esito);

  void ThreadRicezione();
  bool AttendiEvento();
  void SvegliaPasso(unsigned armato);
  bool ArmaturaInAttesa();
  void SegnalaEvento();

  CTurni turni;
  std::unique_ptr<LineaSeriale> linea;  // under turni
  HandleLinea aperture = 0;             // opens so far: the handle of each

  mutable std::mutex mutexInterruzione;
  std::string interruzione;  // why the line ended; empty while it lives
  std::atomic<bool> interrotta{false};

  std::thread threadRicezione;
  // The receive event: auto-reset, not signalled at creation; invalid while closed.
  std::mutex mutexEvento;
  std::condition_variable cvEvento;
  bool eventoValido = false;
  bool eventoSegnalato = false;
  bool threadFinito = false;
  unsigned armamento = 0;  // raised by every AttendiRisposta (under mutexEvento)

  // bufferRicezione and byteInBuffer: appended by the receive thread, taken by
  // LeggiLinea, never both at once.
  mutable std::mutex mutexBuffer;
  std::uint8_t bufferRicezione[kDimensioneBuffer] = {};
  int byteInBuffer = 0;
};

}  // namespace bricola
