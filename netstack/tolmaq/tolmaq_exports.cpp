/*
 * Exposes one library-wide processor through unmangled C functions that forward to its members.
 * GetInstance and GetHostsProviderObject hand out the address of that same object, so all entry
 * points share its state. The object has static storage, so callers borrow the pointer and must
 * not delete it.
 */
#include "tolmaq_exports.h"

#include "host_statistic_processor.h"

namespace {
// Built when the library is loaded (the properties are read then) and
// destroyed when it is unloaded.
HostStatisticProcessor g_processor;
}  // namespace

HostStatisticProcessor* HostStatisticProcessor::GetInstance() { return &g_processor; }

extern "C" {

int OnInit(sql::Connection* connection, MessageLoop* message_loop) {
  return g_processor.OnInit(connection, message_loop);
}

int OnFetchDb(sql::Connection* connection) { return g_processor.OnFetchDb(connection); }

int OnFlushDb(sql::Connection* connection) { return g_processor.OnFlushDb(connection); }

int OnClearDb(sql::Connection* connection) { return g_processor.OnClearDb(connection); }

int OnUpdateMainUrl(const std::string& main_url) { return g_processor.OnUpdateMainUrl(main_url); }

int OnUpdateSubUrl(const std::string& main_url, const std::string& sub_url) {
  return g_processor.OnUpdateSubUrl(main_url, sub_url);
}

// Command 1 passes on url alone, command 2 both addresses; an unknown command returns 0 without
// reaching the processor.
int OnCmd(void* /*unused_first*/, void* /*unused_second*/, int command, const std::string& url,
          void* /*unused_fifth*/, const std::string& sub_url) {
  switch (command) {
    case kTolmaqCmdMainUrl:
      return OnUpdateMainUrl(url);
    case kTolmaqCmdSubUrl:
      return OnUpdateSubUrl(url, sub_url);
    default:
      return 0;
  }
}

HostsProvider* GetHostsProviderObject() { return &g_processor; }

}  // extern "C"
