// The namespace URIs of the CSTA texts: ECMA-323 (CSTA XML) editions 3 to 6,
// ECMA-354 (application sessions) and the XML Schema instance namespace.
#pragma once

#define CSTA_NS323_ED3 "http://www.ecma-international.org/standards/ecma-323/csta/ed3"
#define CSTA_NS323_ED4 "http://www.ecma-international.org/standards/ecma-323/csta/ed4"
#define CSTA_NS323_ED5 "http://www.ecma-international.org/standards/ecma-323/csta/ed5"
#define CSTA_NS323_ED6 "http://www.ecma-international.org/standards/ecma-323/csta/ed6"
#define CSTA_NS354 "http://www.ecma-international.org/standards/ecma-354/appl_session"
#define CSTA_NS_XSI "http://www.w3.org/2001/XMLSchema-instance"

// The same as constants; macros above so that texts can be joined at
// compile time ("<Root xmlns=\"" CSTA_NS323_ED4 "\">").
inline constexpr const char* csta_ns323_ed3 = CSTA_NS323_ED3;
inline constexpr const char* csta_ns323 = CSTA_NS323_ED4;
inline constexpr const char* csta_ns323_ed5 = CSTA_NS323_ED5;
inline constexpr const char* csta_ns323_ed6 = CSTA_NS323_ED6;
inline constexpr const char* csta_ns354 = CSTA_NS354;
inline constexpr const char* csta_ns_xsi = CSTA_NS_XSI;

// The XML declaration of most answers, and the one of events (a blank
// before "?>").
#define CSTA_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
#define CSTA_EVENT_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
