// XML pull reader: libxml2's push parser fills a queue of events that
// next() hands out; the queue's slots and strings are reused.
#include "extract/xml_pull.hpp"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "extract/office_libs.hpp"

namespace wendral::extract {
namespace {

// Turns a byte source into a stream of XML events. When the queue is used up, next() calls fill(),
// which resets it, reads one chunk and pushes that into libxml2; the parser's callbacks then
// append events to Impl before the call returns. Slots are recycled, so an event handed out by
// next() is valid only until the following call. done_ stops further reading, while malformed_ and
// source_failed_ tell why the events ended.
constexpr std::size_t kChunk = 64 * 1024;

void ignore_generic(void*, const char*, ...) {}
void ignore_structured(void*, xmlErrorPtr) {}
xmlParserInputPtr refuse_entity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// Every entity other than the five predefined ones stands for nothing: no
// declaration is consulted, nothing is expanded, nothing is loaded.
xmlEntity g_nothing = [] {
  xmlEntity e;
  std::memset(&e, 0, sizeof e);
  e.type = XML_ENTITY_DECL;
  // Marked as predefined, the entity has its content passed on as plain characters instead of
  // being parsed; being empty, it reaches on_text() with length 0 and is dropped there.
  e.etype = XML_INTERNAL_PREDEFINED_ENTITY;
  e.name = reinterpret_cast<const xmlChar*>("");
  e.content = const_cast<xmlChar*>(reinterpret_cast<const xmlChar*>(""));
  return e;
}();

std::string_view sv(const xmlChar* s) { return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view(); }

std::string_view local_part(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace

void quiet_libxml2() {
  static std::once_flag once;
  // Runs once per process, even if office_libs() gives null on that run.
  std::call_once(once, [] {
    const OfficeLibs* libs = office_libs();
    if (!libs) return;
    libs->xmlInitParser();
    libs->xmlSetGenericErrorFunc(nullptr, ignore_generic);
    libs->xmlSetStructuredErrorFunc(nullptr, ignore_structured);
    libs->xmlSetExternalEntityLoader(refuse_entity);
  });
}

struct XmlPullReader::Impl {
  xmlSAXHandler sax{};
  xmlParserCtxtPtr ctxt = nullptr;
  std::vector<XmlEvent> events;  // slots [0, size) hold queued events
  std::size_t size = 0;
  std::size_t pos = 0;
  bool swallow_end = false;  // the end callback of an empty-element tag

  // Clearing instead of destroying lets a slot keep its string capacity. The returned reference
  // holds only until the next push, since growing the vector may move the slots.
  XmlEvent& push(XmlEventType type) {
    if (size == events.size()) events.emplace_back();
    XmlEvent& e = events[size++];
    e.type = type;
    e.name.clear();
    e.text.clear();
    e.attributes.clear();
    return e;
  }

  static void on_start(void* self, const xmlChar* localname, const xmlChar*, const xmlChar*, int, const xmlChar**,
                       int nb_attributes, int, const xmlChar** attributes) {
    auto* im = static_cast<Impl*>(self);
    // The tag has been read up to "/>" or ">".
    const xmlChar* cur = im->ctxt->input ? im->ctxt->input->cur : nullptr;
    // libxml2 makes no difference between <a/> and <a></a> in its callbacks, so the parser's input
    // position is inspected: the first gives one `empty` event, the second a `start` and an `end`.
    const bool empty = cur && cur[0] == '/' && cur[1] == '>';
    XmlEvent& e = im->push(empty ? XmlEventType::empty : XmlEventType::start);
    e.name = local_part(sv(localname));
    for (int i = 0; i < nb_attributes; ++i) {
      // libxml2 passes five pointers per attribute: local name, prefix, namespace, value start and
      // value end. The value is not zero-terminated, so its length is the difference of the last
      // two.
      const xmlChar** a = attributes + 5 * i;
      std::string name = a[1] ? std::string(sv(a[1])) + ":" + std::string(sv(a[0])) : std::string(sv(a[0]));
      std::string value(reinterpret_cast<const char*>(a[3]), static_cast<std::size_t>(a[4] - a[3]));
      // An unknown entity in a value leaves a zero byte behind: it gives nothing.
      value.erase(std::remove(value.begin(), value.end(), '\0'), value.end());
      e.attributes.emplace_back(std::move(name), std::move(value));
    }
    im->swallow_end = empty;
  }

  static void on_end(void* self, const xmlChar* localname, const xmlChar*, const xmlChar*) {
    auto* im = static_cast<Impl*>(self);
    // The end callback of an empty-element tag follows its start callback with nothing between
    // them, so one flag is enough at any depth.
    if (im->swallow_end) {
      im->swallow_end = false;
      return;
    }
    im->push(XmlEventType::end).name = local_part(sv(localname));
  }

  static void on_text(void* self, const xmlChar* ch, int len) {
    auto* im = static_cast<Impl*>(self);
    if (len <= 0) return;
    // Adjacent text joins the last event only while that one is still queued. fill() empties the
    // queue, so text that runs across two chunks can arrive as several text events, and callers
    // must join them.
    if (im->size > im->pos && im->events[im->size - 1].type == XmlEventType::text) {
      im->events[im->size - 1].text.append(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
      return;
    }
    im->push(XmlEventType::text).text.assign(reinterpret_cast<const char*>(ch), static_cast<std::size_t>(len));
  }

  static void on_ignored(void*, const xmlChar*, int) {}
  static xmlEntityPtr on_entity(void*, const xmlChar*) { return &g_nothing; }
  static void on_error(void*, xmlErrorPtr) {}
};

XmlPullReader::XmlPullReader(Source source) : source_(std::move(source)), impl_(std::make_unique<Impl>()) {
  quiet_libxml2();
  const OfficeLibs* libs = office_libs();
  if (!libs) {
    done_ = malformed_ = true;
    return;
  }
  xmlSAXHandler& s = impl_->sax;
  // Handlers left null are not called, so comments and processing instructions produce no events.
  std::memset(&s, 0, sizeof s);
  // Without this mark libxml2 would not use the namespace-aware start and end callbacks.
  s.initialized = XML_SAX2_MAGIC;
  s.startElementNs = &Impl::on_start;
  s.endElementNs = &Impl::on_end;
  s.characters = &Impl::on_text;
  s.ignorableWhitespace = &Impl::on_text;
  s.cdataBlock = &Impl::on_ignored;  // CDATA sections count for nothing
  s.getEntity = &Impl::on_entity;
  s.serror = &Impl::on_error;
  impl_->ctxt = libs->xmlCreatePushParserCtxt(&s, impl_.get(), nullptr, 0, nullptr);
  if (!impl_->ctxt) {
    done_ = malformed_ = true;
    return;
  }
  libs->xmlCtxtUseOptions(impl_->ctxt, XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
  // Reached only with a live parser; both early returns above set done_, so next() never gets to
  // fill() without one.
  buf_.resize(kChunk);
}

XmlPullReader::~XmlPullReader() {
  if (!impl_->ctxt) return;
  const OfficeLibs* libs = office_libs();
  // A document with a DOCTYPE leaves the tree the parser made for its DTD;
  // freeing the context does not free it.
  if (impl_->ctxt->myDoc) libs->xmlFreeDoc(impl_->ctxt->myDoc);
  libs->xmlFreeParserCtxt(impl_->ctxt);
}

bool XmlPullReader::fill() {
  Impl& im = *impl_;
  // Discards the queue, so this may run only once all its events have been handed out.
  im.size = im.pos = 0;
  const OfficeLibs* libs = office_libs();
  const std::ptrdiff_t n = source_(buf_.data(), buf_.size());
  if (n < 0) {
    source_failed_ = true;
    done_ = true;
    return false;
  }
  // An empty read passes the terminate flag, which makes libxml2 report a document that stops
  // short, such as one with an open element.
  libs->xmlParseChunk(im.ctxt, buf_.data(), static_cast<int>(n), n == 0 ? 1 : 0);
  // Events queued before the error stay in place: next() still hands them out and returns false
  // only after the last.
  if (!im.ctxt->wellFormed) {
    malformed_ = true;
    done_ = true;
  } else if (n == 0) {
    done_ = true;
  }
  return true;
}

bool XmlPullReader::next(const XmlEvent*& event) {
  Impl& im = *impl_;
  // A loop, because a chunk may yield no event at all, for instance when it ends inside a long
  // tag.
  while (im.pos == im.size) {
    if (done_) return false;
    fill();
  }
  event = &im.events[im.pos++];
  return true;
}

}  // namespace wendral::extract
