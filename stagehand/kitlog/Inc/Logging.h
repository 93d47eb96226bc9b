#pragma once
// Printf-style message handlers that write one line into the EtherCAT kit's
// log (the kit's logging object, CAtEmLogging). The bring-up hands the
// logging object over once with QnxLogger::Initialize; the arm driver core's
// state machines, LED and monitors then write through the handlers from any
// thread. The logging object only reserves a queue slot under a short lock,
// so a handler never waits for file output; a full queue drops the line.
//
// On a thread inside a CyclicLogScope (the job thread) a handler's messages are
// rate-limited per site (channel and text without its numbers): the first goes
// out, then at most one a second, saying how many like lines were held back.
//
// A message is formatted into a zero-filled buffer of 1024 bytes (longer text
// is cut to 1023 characters); a formatting error drops it; a null format
// writes an empty line. Before Initialize the line goes straight to standard
// output, so nothing said during start-up is lost.
#include "EcKit.h"

namespace zarnik::arm_driver {

class QnxLogger {
public:
  // Stores the kit's logging object (never owned, never cleared).
  static void Initialize(CAtEmLogging* logging);
  // The stored pointer (null until Initialize).
  static CAtEmLogging*& Instance();
};

// "%s" with the text, through the kit log's message channel.
void QnxInfoMsgHandler(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "[WARNING] %s" through the message channel.
void QnxWarningMsgHandler(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "[ERROR] %s" through the kit log's error channel.
void QnxErrorMsgHandler(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zarnik::arm_driver
