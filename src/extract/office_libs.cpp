// Loading the ZIP and XML libraries of the office readers on first use.
#include "extract/office_libs.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace wendral::extract {
namespace {

// Written only while load runs; holds the reason for a failed load.
std::string g_error;

const OfficeLibs* load() {
  void* zip = dlopen(WENDRAL_LIBZIP_SONAME, RTLD_NOW | RTLD_LOCAL);
  // Not tried when libzip failed, so that dlerror below still reports libzip's failure.
  void* xml = zip ? dlopen(WENDRAL_LIBXML2_SONAME, RTLD_NOW | RTLD_LOCAL) : nullptr;
  if (!zip || !xml) {
    const char* why = dlerror();
    g_error = why ? why : "the document libraries could not be loaded";
    return nullptr;
  }
  // Static, because callers keep the returned pointer. The handles are never closed, which keeps
  // the function pointers valid.
  static OfficeLibs libs;
  bool missing = false;
  auto take = [&](auto& fn, void* lib, const char* name) {
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
    // Only the first missing function is named; the remaining lookups still run.
    if (!fn && !missing) {
      missing = true;
      g_error = std::string("the document libraries lack ") + name;
    }
  };
// One name serves as both the member and the looked-up symbol, so the two cannot differ.
#define WENDRAL_TAKE(lib, name) take(libs.name, lib, #name)
  WENDRAL_TAKE(zip, zip_discard);
  WENDRAL_TAKE(zip, zip_fclose);
  WENDRAL_TAKE(zip, zip_error_strerror);
  WENDRAL_TAKE(zip, zip_error_init);
  WENDRAL_TAKE(zip, zip_error_fini);
  WENDRAL_TAKE(zip, zip_source_buffer_create);
  WENDRAL_TAKE(zip, zip_source_free);
  WENDRAL_TAKE(zip, zip_open_from_source);
  WENDRAL_TAKE(zip, zip_get_num_entries);
  WENDRAL_TAKE(zip, zip_get_name);
  WENDRAL_TAKE(zip, zip_fopen_index);
  WENDRAL_TAKE(zip, zip_fread);
  WENDRAL_TAKE(zip, zip_file_strerror);
  WENDRAL_TAKE(zip, zip_stat_init);
  WENDRAL_TAKE(zip, zip_stat_index);
  WENDRAL_TAKE(xml, xmlInitParser);
  WENDRAL_TAKE(xml, xmlSetGenericErrorFunc);
  WENDRAL_TAKE(xml, xmlSetStructuredErrorFunc);
  WENDRAL_TAKE(xml, xmlSetExternalEntityLoader);
  WENDRAL_TAKE(xml, xmlCreatePushParserCtxt);
  WENDRAL_TAKE(xml, xmlCtxtUseOptions);
  WENDRAL_TAKE(xml, xmlParseChunk);
  WENDRAL_TAKE(xml, xmlFreeDoc);
  WENDRAL_TAKE(xml, xmlFreeParserCtxt);
#undef WENDRAL_TAKE
  return missing ? nullptr : &libs;
}

}  // namespace

const OfficeLibs* office_libs() {
  // The static runs load once, even with several threads calling. A failure is remembered too and
  // not tried again.
  static const OfficeLibs* libs = load();
  return libs;
}

const std::string& office_libs_error() {
  // Makes sure loading has been tried before its reason is read.
  office_libs();
  return g_error;
}

}  // namespace wendral::extract
