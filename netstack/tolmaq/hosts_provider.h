// What the browser's network stack asks of the host ranking.
#pragma once

#include <string>
#include <vector>

class HostsProvider {
 public:
  // Puts up to `count` host names into `hosts`, best first; 0 when the
  // ranking is switched off (then `hosts` is left as it was).
  virtual int GetHosts(int count, std::vector<std::string>& hosts) = 0;
  // Forgets every counted host.
  virtual void ClearStatistics() = 0;
  virtual ~HostsProvider() {}
};
