// The ZIP and XML libraries of the office readers, loaded when the first
// archive is read. A PDF or a text document never pays for them: with ICU
// beneath libxml2 and OpenSSL beneath libzip they were about half of what
// the child's dynamic loader did before its first line ran.
#pragma once
#include <libxml/parser.h>
#include <libxml/xmlerror.h>
#include <zip.h>

#include <string>

namespace wendral::extract {

// The functions the readers call, by the libraries' own names.
struct OfficeLibs {
  decltype(&::zip_discard) zip_discard;
  decltype(&::zip_fclose) zip_fclose;
  decltype(&::zip_error_strerror) zip_error_strerror;
  decltype(&::zip_error_init) zip_error_init;
  decltype(&::zip_error_fini) zip_error_fini;
  decltype(&::zip_source_buffer_create) zip_source_buffer_create;
  decltype(&::zip_source_free) zip_source_free;
  decltype(&::zip_open_from_source) zip_open_from_source;
  decltype(&::zip_get_num_entries) zip_get_num_entries;
  decltype(&::zip_get_name) zip_get_name;
  decltype(&::zip_fopen_index) zip_fopen_index;
  decltype(&::zip_fread) zip_fread;
  decltype(&::zip_file_strerror) zip_file_strerror;
  decltype(&::zip_stat_init) zip_stat_init;
  decltype(&::zip_stat_index) zip_stat_index;

  decltype(&::xmlInitParser) xmlInitParser;
  decltype(&::xmlSetGenericErrorFunc) xmlSetGenericErrorFunc;
  decltype(&::xmlSetStructuredErrorFunc) xmlSetStructuredErrorFunc;
  decltype(&::xmlSetExternalEntityLoader) xmlSetExternalEntityLoader;
  decltype(&::xmlCreatePushParserCtxt) xmlCreatePushParserCtxt;
  decltype(&::xmlCtxtUseOptions) xmlCtxtUseOptions;
  decltype(&::xmlParseChunk) xmlParseChunk;
  decltype(&::xmlFreeDoc) xmlFreeDoc;
  decltype(&::xmlFreeParserCtxt) xmlFreeParserCtxt;
};

// Both libraries with every function, loaded once; nullptr when that
// failed, and `office_libs_error` says why.
const OfficeLibs* office_libs();
const std::string& office_libs_error();

}  // namespace wendral::extract
