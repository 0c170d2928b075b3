// Reads a POHODA pack from its element tree:
//
//   <dat:dataPack version="2.0" id="batch" ico="12345678" xmlns:dat=".../data.xsd">
//     <dat:dataPackItem id="1"> <inv:invoice> <inv:invoiceHeader>
//         <inv:date>2025-03-14</inv:date>
//         <inv:number><typ:numberRequested>FV1</typ:numberRequested></inv:number>
//     ... </dat:dataPackItem>
//   </dat:dataPack>
//
//   <rsp:responsePack version="2.0" id="batch" state="ok" xmlns:rsp=".../response.xsd">
//     <rsp:responsePackItem id="1" state="ok"> ... <note>...</note> </rsp:responsePackItem>
//   </rsp:responsePack>
//
// The envelope is refused when it is not one of these; the items are checked
// in document order, so the first offending item decides the refusal.
#include "workspace/pohoda/pohoda_preview.hpp"

#include <chrono>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/text.hpp"
#include "workspace/pohoda/pohoda_xml.hpp"
#include "workspace/pohoda/pohoda_xml_errors.hpp"

namespace tesmora::workspace {

namespace {

namespace msg = pohoda_xml_messages;

// Counted in Unicode scalar values, not bytes, for the batch id and the item ids alike.
constexpr std::size_t kMaxIdCharacters = 200;
constexpr std::size_t kMaxItems = 1000;
constexpr std::size_t kMaxMessageCharacters = 500;
// Together with the limit above this bounds a joined message: 12 texts of 500 characters and 11
// separators of 3 make at most 6033.
constexpr std::size_t kMaxMessages = 12;

constexpr std::string_view kNotInvoiceIssue =
    "This first local flow prepares invoice imports. Other operations stay in the original XML.";
constexpr std::string_view kActionTypeIssue =
    "Updates and deletions need a separate review; start with new invoices.";
constexpr std::string_view kDateIssue = "Add a valid invoice date before preparing this item.";
constexpr std::string_view kMissingIcoIssue =
    "The request needs a company I\u010CO before it can be prepared.";
constexpr std::string_view kMessageSeparator = " \u00B7 ";

// An absent attribute and an empty one look the same to callers. For an id both lead to refusal,
// for the `ico` both are accepted.
std::string attribute_or_empty(const XmlElement& element, std::string_view name) {
  const auto found = element.attributes.find(name);
  return found == element.attributes.end() ? std::string() : found->second;
}

bool is_bounded_id(std::string_view id) {
  return !id.empty() && count_scalar_values(id) <= kMaxIdCharacters;
}

// Empty passes because a missing number does not refuse the pack; for a request it becomes an
// issue at the end of preview_pohoda_xml. Otherwise only the length and the ASCII digits are
// tested: "12345678" passes, "1234567" does not.
bool is_company_ico(std::string_view ico) {
  if (ico.empty()) return true;
  if (ico.size() != 8) return false;
  for (char c : ico) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The text must hold at least two ASCII digits. Nothing is checked here; starts_with_calendar_date
// calls it only after its loop has proved the digits.
int two_digits(std::string_view text) { return (text[0] - '0') * 10 + (text[1] - '0'); }

// True when the first 10 bytes of `date` are a real calendar date written
// YYYY-MM-DD (four-digit year, two-digit month and day); what follows them
// does not count.
bool starts_with_calendar_date(std::string_view date) {
  if (date.size() < 10) return false;
  const auto head = date.substr(0, 10);
  for (std::size_t i = 0; i < head.size(); ++i) {
    const bool dash = i == 4 || i == 7;
    if (dash ? head[i] != '-' : (head[i] < '0' || head[i] > '9')) return false;
  }
  // "2025" is read as 20 * 100 + 25. The digit test alone would let "2025-02-29" through; ok()
  // refuses it because that February has 28 days.
  const int year = two_digits(head.substr(0, 2)) * 100 + two_digits(head.substr(2, 2));
  const std::chrono::year_month_day ymd{std::chrono::year(year),
                                        std::chrono::month(two_digits(head.substr(5, 2))),
                                        std::chrono::day(two_digits(head.substr(8, 2)))};
  return ymd.ok();
}

// Looks at direct children only and needs both name and namespace to match. The pointer leads into
// the element's own tree, so it is valid only while that tree lives unchanged.
const XmlElement* first_child(const XmlElement& element, std::string_view name,
                              std::string_view namespace_uri) {
  for (const auto& child : element.children) {
    if (child.name == name && child.namespace_uri == namespace_uri) return &child;
  }
  return nullptr;
}

// Describes one request item without ever refusing it: each shortfall becomes an issue and the
// item is still returned. The document name is the requested number, else the `ids` text, else the
// item id.
PohodaPreviewItem request_item(const XmlElement& item, std::string id) {
  PohodaPreviewItem out;
  out.id = std::move(id);
  out.status = "preview";
  std::string number;
  // The invoice must be the sole child. An item with two invoices gets the not-an-invoice issue
  // alone, and its date stays empty.
  const bool invoice = item.children.size() == 1 && item.children[0].name == "invoice" &&
                       item.children[0].namespace_uri == kPohodaInvoiceNamespace;
  if (!invoice) {
    out.issues.emplace_back(kNotInvoiceIssue);
  } else {
    const XmlElement& invoice_element = item.children[0];
    if (const XmlElement* header =
            first_child(invoice_element, "invoiceHeader", kPohodaInvoiceNamespace)) {
      // These lookups go by name without a namespace, unlike the search for the header itself.
      out.date = first_element_text(*header, "date");
      if (const XmlElement* number_element = find_element(*header, "number")) {
        number = first_element_text(*number_element, "numberRequested");
        if (number.empty()) number = first_element_text(*number_element, "ids");
      }
    }
    // Only the presence of the name counts, not its value, so an action that adds is flagged as
    // well. The break keeps the issue from repeating within one item.
    for (const XmlElement* element : collect_elements(invoice_element)) {
      if (element->name == "actionType" || element->attributes.contains("actionType")) {
        out.issues.emplace_back(kActionTypeIssue);
        break;
      }
    }
    // A missing header or date leaves the text empty, which fails this test too, so one issue
    // covers both absent and malformed dates.
    if (!starts_with_calendar_date(out.date)) out.issues.emplace_back(kDateIssue);
  }
  // Cannot end up empty, because preview_pohoda_xml has already refused an empty id.
  out.document = number.empty() ? out.id : std::move(number);
  return out;
}

// An error anywhere outweighs a warning, and a warning outweighs everything else. With pack "ok"
// and item "ok", one nested "warning" makes the item "warning".
std::string response_status(const XmlElement& item, const std::string& pack_state,
                            const std::vector<std::string>& states) {
  for (const auto& state : states) {
    if (state == "error") return "error";
  }
  for (const auto& state : states) {
    if (state == "warning") return "warning";
  }
  // The pack's own state must be "ok". When it is absent, the loop below skips the empty text, so
  // this comparison is what keeps the item from being "ok".
  bool all_ok = pack_state == "ok";
  for (const auto& state : states) {
    if (!state.empty() && state != "ok") all_ok = false;
  }
  // The item must state "ok" itself, as an attribute or in a `state` element; otherwise a silent
  // item would inherit the pack's success.
  const bool item_confirms =
      attribute_or_empty(item, "state") == "ok" || first_element_text(item, "state") == "ok";
  return all_ok && item_confirms ? "ok" : "unknown";
}

PohodaPreviewItem response_item(const XmlElement& item, std::string id,
                                const std::string& pack_state) {
  // Starting with the pack's state makes an error or warning on the pack count for each item, even
  // one that reports "ok".
  std::vector<std::string> states{pack_state};
  std::vector<std::string> messages;
  for (const XmlElement* element : collect_elements(item)) {
    if (auto state = element->attributes.find("state");
        state != element->attributes.end() && !state->second.empty()) {
      states.push_back(state->second);
    }
    const auto text = trim_unicode_whitespace(element->text);
    if (text.empty()) continue;
    if (element->name == "state") {
      states.emplace_back(text);
    } else if (element->name == "message" || element->name == "note" || element->name == "code") {
      auto message = truncate_scalar_values(text, kMaxMessageCharacters);
      // Only neighbouring repeats are dropped: A, A, B, A becomes A, B, A. The comparison follows
      // the cut, so texts that differ only beyond the limit count as equal.
      if (messages.empty() || messages.back() != message) messages.emplace_back(message);
    }
  }
  PohodaPreviewItem out;
  out.status = response_status(item, pack_state, states);
  for (std::size_t i = 0; i < messages.size() && i < kMaxMessages; ++i) {
    if (i > 0) out.message += kMessageSeparator;
    out.message += messages[i];
  }
  // The copy must precede the move on the next line, which leaves `id` without its text.
  out.document = id;
  out.id = std::move(id);
  return out;
}

}  // namespace

// Checks the envelope in a fixed order: kind, version, batch id, company number, item count. That
// order decides which message a pack with several faults gets. Any refusal discards the whole
// preview, including items already built.
Result<PohodaPreview> preview_pohoda_xml(std::string_view bytes) {
  auto parsed = parse_xml_tree(bytes);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  const XmlElement& root = *parsed;

  PohodaPreview preview;
  std::string_view item_name;
  if (root.name == "responsePack" && root.namespace_uri == kPohodaResponseNamespace) {
    preview.kind = PohodaPackKind::response;
    item_name = "responsePackItem";
  } else if (root.name == "dataPack" && root.namespace_uri == kPohodaDataNamespace) {
    preview.kind = PohodaPackKind::request;
    item_name = "dataPackItem";
  } else {
    return fail(pohoda_xml_error(msg::kNotAPack));
  }

  const auto version = root.attributes.find("version");
  if (version == root.attributes.end() || version->second != "2.0") {
    return fail(pohoda_xml_error(msg::kVersion));
  }
  preview.batch_id = attribute_or_empty(root, "id");
  preview.company_ico = attribute_or_empty(root, "ico");
  if (!is_bounded_id(preview.batch_id)) return fail(pohoda_xml_error(msg::kBatchId));
  if (!is_company_ico(preview.company_ico)) return fail(pohoda_xml_error(msg::kCompanyIco));
  if (root.children.empty() || root.children.size() > kMaxItems) {
    return fail(pohoda_xml_error(msg::kItemCount));
  }

  const std::string pack_state = attribute_or_empty(root, "state");
  std::unordered_set<std::string> seen_ids;
  for (const XmlElement& item : root.children) {
    if (item.name != item_name || item.namespace_uri != root.namespace_uri) {
      return fail(pohoda_xml_error(msg::kItemType));
    }
    std::string id = attribute_or_empty(item, "id");
    // insert() reports false for an id already seen, so duplicates are refused. The set keeps its
    // own copy, which leaves `id` free to be moved below.
    if (!is_bounded_id(id) || !seen_ids.insert(id).second) {
      return fail(pohoda_xml_error(msg::kItemId));
    }
    if (preview.kind == PohodaPackKind::request) {
      auto built = request_item(item, std::move(id));
      // The pack's list repeats each item issue behind its document name, as in "FV1: Add a valid
      // invoice date before preparing this item." This has to run before `built` is moved into the
      // list.
      for (const auto& issue : built.issues) preview.issues.push_back(built.document + ": " + issue);
      preview.items.push_back(std::move(built));
    } else {
      preview.items.push_back(response_item(item, std::move(id), pack_state));
    }
  }
  // Runs after the loop, so this issue comes last. A response without the number raises none.
  if (preview.kind == PohodaPackKind::request && preview.company_ico.empty()) {
    preview.issues.emplace_back(kMissingIcoIssue);
  }
  return preview;
}

namespace {

// Members are placed one by one with their texts moved in: building the
// object from an initializer list would copy every text once more.
nlohmann::json item_json(PohodaPackKind kind, PohodaPreviewItem&& item) {
  nlohmann::json out = nlohmann::json::object();
  // get_ref throws when the value is of another type, so `out` has to be created as an object
  // first.
  auto& members = out.get_ref<nlohmann::json::object_t&>();
  if (kind == PohodaPackKind::request) {
    members.emplace("date", std::move(item.date));
    members.emplace("document", std::move(item.document));
    members.emplace("id", std::move(item.id));
    members.emplace("issues", std::move(item.issues));
    members.emplace("status", std::move(item.status));
  } else {
    members.emplace("document", std::move(item.document));
    members.emplace("id", std::move(item.id));
    members.emplace("message", std::move(item.message));
    members.emplace("status", std::move(item.status));
  }
  return out;
}

}  // namespace

nlohmann::json pohoda_preview_item_to_json(PohodaPackKind kind, const PohodaPreviewItem& item) {
  // The temporary copy is what item_json empties, so the caller's item keeps its texts.
  return item_json(kind, PohodaPreviewItem(item));
}

nlohmann::json pohoda_preview_to_json(const PohodaPreview& preview) {
  // The copy is an rvalue and therefore selects the overload below; passing `preview` itself would
  // call this function again without end.
  return pohoda_preview_to_json(PohodaPreview(preview));
}

nlohmann::json pohoda_preview_to_json(PohodaPreview&& preview) {
  auto items = nlohmann::json::array();
  items.get_ref<nlohmann::json::array_t&>().reserve(preview.items.size());
  // Takes the texts out of each item, so the preview must not be read for them afterwards.
  for (auto& item : preview.items) items.push_back(item_json(preview.kind, std::move(item)));
  // `executed` and `schema_validated` are constants, since building a preview only reads the
  // element tree.
  return nlohmann::json{
      {"batch_id", std::move(preview.batch_id)},
      {"company_ico", std::move(preview.company_ico)},
      {"executed", false},
      {"issues", std::move(preview.issues)},
      {"items", std::move(items)},
      {"kind", preview.kind == PohodaPackKind::request ? "request" : "response"},
      {"schema_validated", false},
  };
}

}  // namespace tesmora::workspace
