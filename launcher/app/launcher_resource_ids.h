// Resources of the launcher's own module.
#pragma once

#define IDD_OS_NOT_SUPPORTED 4000
#define IDC_SUPPORT_LINK 5001
#define IDI_LAUNCHER 1000
#define IDB_SPLASH 2005
