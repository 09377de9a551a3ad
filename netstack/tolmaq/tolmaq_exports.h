// Entry points of libtolmaq, looked up by name by the browser's network
// stack.
#pragma once

#include <string>

#include "hosts_provider.h"

class MessageLoop;
namespace sql {
class Connection;
}  // namespace sql

#define TOLMAQ_EXPORT __attribute__((visibility("default")))

// Commands of OnCmd.
enum TolmaqCommand {
  kTolmaqCmdMainUrl = 1,
  kTolmaqCmdSubUrl = 2,
};

extern "C" {
TOLMAQ_EXPORT int OnInit(sql::Connection* connection, MessageLoop* message_loop);
TOLMAQ_EXPORT int OnFetchDb(sql::Connection* connection);
TOLMAQ_EXPORT int OnFlushDb(sql::Connection* connection);
TOLMAQ_EXPORT int OnClearDb(sql::Connection* connection);
TOLMAQ_EXPORT int OnUpdateMainUrl(const std::string& main_url);
TOLMAQ_EXPORT int OnUpdateSubUrl(const std::string& main_url, const std::string& sub_url);
// The first two and the fifth argument are not used.
TOLMAQ_EXPORT int OnCmd(void* unused_first, void* unused_second, int command, const std::string& url,
                        void* unused_fifth, const std::string& sub_url);
TOLMAQ_EXPORT HostsProvider* GetHostsProviderObject();
}

// Signatures for callers that look the entry points up at run time.
using OnInitFunction = int (*)(sql::Connection*, MessageLoop*);
using OnDbFunction = int (*)(sql::Connection*);
using OnUpdateMainUrlFunction = int (*)(const std::string&);
using OnUpdateSubUrlFunction = int (*)(const std::string&, const std::string&);
using OnCmdFunction = int (*)(void*, void*, int, const std::string&, void*, const std::string&);
using GetHostsProviderObjectFunction = HostsProvider* (*)();
