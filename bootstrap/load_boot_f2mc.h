// The F2MC boot writers: a boot module written into flash through the
// microcontroller's ROM bootstrap and a RAM loader. CLoad90FxxxBoot (MB90F549,
// MB90F497, MB90F345; F2MC-16LX front end) and CLoad96FxxxBoot (MB96F338;
// F2MC-16FX front end) send the RAM loader through their front end, then hand
// the line to the RAM loaders' engine (CMotoreF2mc), which the writer owns.
#pragma once

#include <cstdint>
#include <vector>

#include "bootstrap/check_16lx.h"
#include "bootstrap/motore_f2mc.h"

namespace bricola {

class CLoadBootF2mc : public CLoadCheck16Lx {
 public:
  FirmaAvvia Avvia;
  int Passo(int* aggiorna) override;
  int Termina() override;

  // Sector index of an address, -1 when it has none.
  int Settore(std::uint32_t indirizzo) const { return motore.Settore(indirizzo); }
  std::uint8_t BufferRemoto() const { return motore.BufferRemoto(); }

 protected:
  // passoMotore: the step at which the RAM loaders' engine holds the line
  // (the front end's steps come before it, the end step after it).
  CLoadBootF2mc(const SMicro& micro, int passoMotore);

  // The front end: steps 0 .. passoMotore - 1. 1 running, 0 ended.
  virtual int PassoFrontale(int* aggiorna) = 0;
  virtual bool Famiglia16Fx() const = 0;

  // The RAM loader runs: the line goes to the engine. 1 running; 0 ended.
  int AvviaMotore();

 private:
  friend class CMotoreF2mc;

  int passoMotore;
  CMotoreF2mc motore;
};

// --- F2MC-16LX ----------------------------------------------------------------------

class CLoad90FxxxBoot : public CLoadBootF2mc {
 public:
  enum : int { P_INVIO_CHECK = 0, P_CHECK = 1, P_BLOCCO = 2, P_MOTORE = 3, P_FINE = 4 };

  // The RAM loader, its pieces and the sector table come from the micro's row.
  explicit CLoad90FxxxBoot(const SMicro& micro);

 protected:
  int PassoFrontale(int* aggiorna) override;
  bool Famiglia16Fx() const override { return false; }
};

class CLoad90F549Boot : public CLoad90FxxxBoot {
 public:
  CLoad90F549Boot();
};
class CLoad90F497Boot : public CLoad90FxxxBoot {
 public:
  CLoad90F497Boot();
};
class CLoad90F345Boot : public CLoad90FxxxBoot {
 public:
  CLoad90F345Boot();
};

// --- F2MC-16FX ------------------------------------------------------------------------

class CLoad96FxxxBoot : public CLoadBootF2mc {
 public:
  enum : int {
    P_INVIO_CHECK = 0, P_CHECK = 1, P_INVIO_CALIBRATE = 2, P_CALIBRATE = 3, P_BLOCCO = 4,
    P_ESEGUI = 5, P_MOTORE = 6, P_FINE = 7
  };
  // The signature sector of the family, erased after every write.
  static constexpr std::uint32_t kSettoreFirma = 0xFF0000;

  // The RAM loader, its pieces and the sector table come from the micro's row.
  explicit CLoad96FxxxBoot(const SMicro& micro);

 protected:
  int PassoFrontale(int* aggiorna) override;
  bool Famiglia16Fx() const override { return true; }

 private:
  int InvioCheck();
  int CheckRicevi();
  // The bootstrap's answer 'i' to calibrate and to execute: true once it came;
  // else false with *seguito the step's result (1 keep waiting, or 0 after the
  // line of a wrong byte or of the missing answer, the job ended with
  // RC_PACKET_SEND).
  bool RispostaOk(const char* formatoErrato, const char* rigaTimeout, int* seguito);
  int CalibrateRicevi(int* aggiorna);
  int EseguiRicevi();
};

class CLoad96F338Boot : public CLoad96FxxxBoot {
 public:
  CLoad96F338Boot();
};

}  // namespace bricola
