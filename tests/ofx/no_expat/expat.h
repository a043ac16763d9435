/* The Windows build of the OpenFX test host has no expat (Debian builds it for Linux only). HostSupport
   needs it only to read a plug-in cache file, which that host never reads: these declarations let it
   compile, and a parser asked for anyway is refused (XML_ParserCreate gives none, and HostSupport
   reports "Error creating XML parser"). */
#ifndef VORLEN_NO_EXPAT_H
#define VORLEN_NO_EXPAT_H

typedef char XML_Char;
typedef char XML_LChar;
typedef unsigned long XML_Size;
typedef struct XML_ParserStruct* XML_Parser;
enum XML_Status { XML_STATUS_ERROR = 0, XML_STATUS_OK = 1 };
enum XML_Error { XML_ERROR_NONE = 0 };
typedef void (*XML_StartElementHandler)(void*, const XML_Char*, const XML_Char**);
typedef void (*XML_EndElementHandler)(void*, const XML_Char*);
typedef void (*XML_CharacterDataHandler)(void*, const XML_Char*, int);

static inline XML_Parser XML_ParserCreate(const XML_Char*) { return 0; }
static inline void XML_ParserFree(XML_Parser) {}
static inline void XML_SetElementHandler(XML_Parser, XML_StartElementHandler, XML_EndElementHandler) {}
static inline void XML_SetCharacterDataHandler(XML_Parser, XML_CharacterDataHandler) {}
static inline enum XML_Status XML_Parse(XML_Parser, const char*, int, int) { return XML_STATUS_ERROR; }
static inline enum XML_Error XML_GetErrorCode(XML_Parser) { return XML_ERROR_NONE; }
static inline XML_Size XML_GetCurrentLineNumber(XML_Parser) { return 0; }
static inline XML_Size XML_GetCurrentColumnNumber(XML_Parser) { return 0; }
static inline const XML_LChar* XML_ErrorString(enum XML_Error) { return "no XML parser in this build"; }

#endif
