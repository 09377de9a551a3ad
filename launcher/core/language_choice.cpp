/*
 * Picks a language folder for a locale, tells whether a language is written right to left, and
 * maps three-letter abbreviations back to locales. The choice asks the system nothing itself: the
 * abbreviations and the folder check come in as callbacks, and it tries the exact locale, then
 * others with the same primary language, then falls back to English. The lookup goes the other
 * way, from abbreviation to locale, over a fixed table scanned from the top. No state is kept
 * between calls.
 */
#include "language_choice.h"

#include <cwctype>

LanguageChoice ChooseLanguageFolder(uint32_t threadLcid,
                                    const std::function<std::wstring(uint32_t)>& abbreviationOf,
                                    const std::function<bool(const std::wstring&)>& folderExists) {
  std::wstring own = abbreviationOf(threadLcid);
  if (!own.empty() && folderExists(own)) return {own, threadLcid, LanguageChoice::kCurrent};
  // The low 10 bits are the primary language: 3079 (0xC07) gives 7, and sub-language 1 in the loop
  // then makes 1031, which is "DEU" in the table below.
  const uint32_t primary = threadLcid & 0x3FF;
  // The lowest sub-language wins when several folders of the language exist.
  for (uint32_t sub = 1; sub <= 62; ++sub) {
    // Sub-language in bits 15..10; the sort bits are dropped.
    const uint32_t lcid = (sub << 10) | primary;
    // An unknown locale has an empty abbreviation. It must be ruled out before the folder check,
    // which would otherwise be asked about "Languages\" itself.
    std::wstring name = abbreviationOf(lcid);
    if (!name.empty() && folderExists(name)) return {name, lcid, LanguageChoice::kSameLanguage};
  }
  // The default is returned without asking `folderExists`, so this result does not prove that the
  // "ENU" folder is there.
  return {L"ENU", 1033, LanguageChoice::kDefault};
}

bool IsRightToLeftLanguage(uint32_t lcid) {
  // The sub-language and sort bits are masked off, so all locales of one language answer alike:
  // 1025 and 2049 both give 1 and are right to left, while 1033 gives 9 and is not.
  switch (lcid & 0x3FF) {
    case 1: case 13: case 32: case 41: case 90: case 99: case 101: case 128: case 140:
      return true;
    default:
      return false;
  }
}

// Windows language abbreviations (LOCALE_SABBREVLANGNAME) and the locales
// they stand for. Fixed here rather than asked of the system: a system that
// lists its locales in another order, or lacks some, would map a language
// folder to another locale or to none. A few abbreviations appear twice; the
// first row wins.
const LanguageAbbreviation kLanguageAbbreviationTable[] = {
    {L"ARA", 1025}, {L"ARI", 2049}, {L"ARE", 3073}, {L"ARL", 4097}, {L"ARG", 5121}, {L"ARM", 6145},
    {L"ART", 7169}, {L"ARO", 8193}, {L"ARY", 9217}, {L"ARS", 10241}, {L"ARJ", 11265}, {L"ARB", 12289},
    {L"ARK", 13313}, {L"ARU", 14337}, {L"ARH", 15361}, {L"ARQ", 16385}, {L"BGR", 1026}, {L"CAT", 1027},
    {L"CHT", 1028}, {L"CHS", 2052}, {L"ZHH", 3076}, {L"ZHI", 4100}, {L"ZHM", 5124}, {L"CHT", 31748},
    {L"CSY", 1029}, {L"DAN", 1030}, {L"DEU", 1031}, {L"DES", 2055}, {L"DEA", 3079}, {L"DEL", 4103},
    {L"DEC", 5127}, {L"ELL", 1032}, {L"ENU", 1033}, {L"ENG", 2057}, {L"ENA", 3081}, {L"ENC", 4105},
    {L"ENZ", 5129}, {L"ENI", 6153}, {L"ENS", 7177}, {L"ENJ", 8201}, {L"ENB", 9225}, {L"ENL", 10249},
    {L"ENT", 11273}, {L"ENW", 12297}, {L"ENP", 13321}, {L"ENN", 16393}, {L"ENM", 17417}, {L"ENE", 18441},
    {L"ESP", 1034}, {L"ESM", 2058}, {L"ESN", 3082}, {L"ESG", 4106}, {L"ESC", 5130}, {L"ESA", 6154},
    {L"ESD", 7178}, {L"ESV", 8202}, {L"ESO", 9226}, {L"ESR", 10250}, {L"ESS", 11274}, {L"ESF", 12298},
    {L"ESL", 13322}, {L"ESY", 14346}, {L"ESZ", 15370}, {L"ESB", 16394}, {L"ESE", 17418}, {L"ESH", 18442},
    {L"ESI", 19466}, {L"ESU", 20490}, {L"EST", 21514}, {L"FIN", 1035}, {L"FRA", 1036}, {L"FRB", 2060},
    {L"FRC", 3084}, {L"FRS", 4108}, {L"FRL", 5132}, {L"FRM", 6156}, {L"HEB", 1037}, {L"HUN", 1038},
    {L"ISL", 1039}, {L"ITA", 1040}, {L"ITS", 2064}, {L"JPN", 1041}, {L"KOR", 1042}, {L"NLD", 1043},
    {L"NLB", 2067}, {L"NOR", 1044}, {L"NON", 2068}, {L"PLK", 1045}, {L"PTB", 1046}, {L"PTG", 2070},
    {L"RMC", 1047}, {L"ROM", 1048}, {L"RUS", 1049}, {L"HRV", 1050}, {L"SRL", 2074}, {L"SRB", 3098},
    {L"HRB", 4122}, {L"BSB", 5146}, {L"SRS", 6170}, {L"SRN", 7194}, {L"BSC", 8218}, {L"BSB", 30746},
    {L"SRL", 31770}, {L"SKY", 1051}, {L"SQI", 1052}, {L"SVE", 1053}, {L"SVF", 2077}, {L"THA", 1054},
    {L"TRK", 1055}, {L"URD", 1056}, {L"IND", 1057}, {L"UKR", 1058}, {L"BEL", 1059}, {L"SLV", 1060},
    {L"ETI", 1061}, {L"LVI", 1062}, {L"LTH", 1063}, {L"TAJ", 1064}, {L"FAR", 1065}, {L"VIT", 1066},
    {L"HYE", 1067}, {L"AZE", 1068}, {L"AZC", 2092}, {L"EUQ", 1069}, {L"HSB", 1070}, {L"DSB", 2094},
    {L"MKI", 1071}, {L"TSN", 1074}, {L"XHO", 1076}, {L"ZUL", 1077}, {L"AFK", 1078}, {L"KAT", 1079},
    {L"FOS", 1080}, {L"HIN", 1081}, {L"MLT", 1082}, {L"SME", 1083}, {L"SMF", 2107}, {L"SMG", 3131},
    {L"SMJ", 4155}, {L"SMK", 5179}, {L"SMA", 6203}, {L"SMB", 7227}, {L"SMS", 8251}, {L"SMN", 9275},
    {L"IRE", 2108}, {L"MSL", 1086}, {L"MSB", 2110}, {L"KKZ", 1087}, {L"KYR", 1088}, {L"SWK", 1089},
    {L"TUK", 1090}, {L"UZB", 1091}, {L"UZB", 2115}, {L"TTT", 1092}, {L"BNG", 1093}, {L"BNB", 2117},
    {L"PAN", 1094}, {L"GUJ", 1095}, {L"ORI", 1096}, {L"TAM", 1097}, {L"TEL", 1098}, {L"KDI", 1099},
    {L"MYM", 1100}, {L"ASM", 1101}, {L"MAR", 1102}, {L"SAN", 1103}, {L"MNN", 1104}, {L"MNG", 2128},
    {L"BOB", 1105}, {L"CYM", 1106}, {L"KHM", 1107}, {L"LAO", 1108}, {L"GLC", 1110}, {L"KNK", 1111},
    {L"SYR", 1114}, {L"SIN", 1115}, {L"IUS", 1117}, {L"IUK", 2141}, {L"AMH", 1118}, {L"TZM", 2143},
    {L"NEP", 1121}, {L"FYN", 1122}, {L"PAS", 1123}, {L"FPO", 1124}, {L"DIV", 1125}, {L"HAU", 1128},
    {L"YOR", 1130}, {L"QUB", 1131}, {L"QUE", 2155}, {L"QUP", 3179}, {L"NSO", 1132}, {L"BAS", 1133},
    {L"LBX", 1134}, {L"KAL", 1135}, {L"IBO", 1136}, {L"III", 1144}, {L"MPD", 1146}, {L"MWK", 1148},
    {L"BRE", 1150}, {L"UIG", 1152}, {L"MRI", 1153}, {L"OCI", 1154}, {L"COS", 1155}, {L"GSW", 1156},
    {L"SAH", 1157}, {L"QUT", 1158}, {L"KIN", 1159}, {L"WOL", 1160},
};
// Counted here because the header declares the array without a bound: sizeof works only where the
// rows are visible. Added rows are included without further change.
const size_t kLanguageAbbreviationCount = sizeof kLanguageAbbreviationTable / sizeof kLanguageAbbreviationTable[0];

// The scan stops at the first full match, so the order of the rows decides between duplicates:
// "CHT" gives 1028, not the 31748 further down. No row has the locale 0, which leaves 0 free to
// mean not found, also for a null or empty abbreviation.
uint32_t LookUpLanguageAbbreviation(const wchar_t* abbreviation) {
  if (!abbreviation || !abbreviation[0]) return 0;
  for (size_t row = 0; row < kLanguageAbbreviationCount; ++row) {
    const wchar_t* a = kLanguageAbbreviationTable[row].abbreviation;
    const wchar_t* b = abbreviation;
    while (*a && *b && std::towupper(*a) == std::towupper(*b)) ++a, ++b;
    // Both texts must end together. "EN" runs out while "ENU" still has its "U", so neither a
    // shortened nor a lengthened abbreviation matches.
    if (*a == 0 && *b == 0) return kLanguageAbbreviationTable[row].lcid;
  }
  return 0;
}
