// Buchungssatz: one booking, in the form of a row of the movement table
// VQSYSTEM.VQS321BEW. Every reader fills a cleared one per source record.
// A field that nobody sets is the empty text (stored as NULL) and BewSta is 0.
#ifndef BRINDLECOT_BRINDLECOTSQL_BUCHUNGSSATZ_H_
#define BRINDLECOT_BRINDLECOTSQL_BUCHUNGSSATZ_H_

#include <cstdint>

#include "BrindlecotSQL/fixed_text.h"

namespace brindlecot {

struct Buchungssatz {
  FixedText<21> BewSch;   // always empty
  FixedText<256> BewTID;  // terminal identification
  FixedText<6> BewLID;    // reader number of the terminal
  FixedText<51> BewIDN;   // ID (badge) number
  FixedText<9> BewSto;    // "0" unless the record carries a value
  FixedText<20> BewDtm;   // booking day, yyyymmdd000000
  FixedText<20> BewUhr;   // booking day and time, yyyymmddhhmmss
  FixedText<4> BewLfn;    // running number
  FixedText<4> BewArt;    // booking type
  FixedText<3> BewTas;    // key number, two digits
  FixedText<4> BewEra;
  FixedText<2> BewKze;
  FixedText<2> BewBer;
  FixedText<11> BewErq;
  int16_t BewSta = 0;     // always 0
  FixedText<31> BewKst;   // cost centre
  FixedText<6> BewQua;    // always empty
  FixedText<31> BewRes;
  FixedText<4> BewSrc;    // source type: dta, 40p, 50p, 62p
};

}  // namespace brindlecot

#endif  // BRINDLECOT_BRINDLECOTSQL_BUCHUNGSSATZ_H_
