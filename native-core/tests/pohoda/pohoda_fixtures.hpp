// Small POHODA XML documents built in the tests.
#pragma once

#include <string>
#include <string_view>

#include "workspace/pohoda/pohoda_preview.hpp"

namespace tesmora::workspace::testing {

// The result starts with a space, so calls can be chained directly after another attribute: prefix
// "dat" with uri "u" gives a space, then xmlns:dat="u". Nothing is escaped here, so both arguments
// must already be valid attribute text.
inline std::string ns_attr(std::string_view prefix, std::string_view uri) {
  return std::string(" xmlns:") + std::string(prefix) + "=\"" + std::string(uri) + "\"";
}

// <dat:dataPack {root_attributes} ...>{items}</dat:dataPack>
inline std::string data_pack(std::string_view items,
                             std::string_view root_attributes = R"(version="2.0" id="B-1" ico="12345678")") {
  // Passing root_attributes replaces the whole default, not single attributes: a test that gives
  // only version and id gets a pack without ico. The prefixes are declared on the root, so items
  // can use inv, typ and adb without declaring them.
  return "<dat:dataPack " + std::string(root_attributes) + ns_attr("dat", kPohodaDataNamespace) +
         ns_attr("inv", kPohodaInvoiceNamespace) +
         ns_attr("typ", "http://www.stormware.cz/schema/version_2/type.xsd") +
         ns_attr("adb", "http://www.stormware.cz/schema/version_2/addressbook.xsd") + ">" +
         std::string(items) + "</dat:dataPack>";
}

// A dataPackItem holding one invoice with the given header fields; an empty
// field is left out.
inline std::string invoice_item(std::string_view id, std::string_view number,
                                std::string_view date, std::string_view extra_header = "") {
  // Values are tested for emptiness before trimming, so " " still writes its element. The extra
  // header goes in last and unescaped, which lets a test supply its own number element.
  std::string header;
  if (!date.empty()) header += "<inv:date>" + std::string(date) + "</inv:date>";
  if (!number.empty()) {
    header += "<inv:number><typ:numberRequested>" + std::string(number) +
              "</typ:numberRequested></inv:number>";
  }
  header += extra_header;
  return "<dat:dataPackItem id=\"" + std::string(id) + "\" version=\"2.0\"><inv:invoice version=\"2.0\">"
         "<inv:invoiceHeader><inv:invoiceType>issuedInvoice</inv:invoiceType>" +
         header + "</inv:invoiceHeader></inv:invoice></dat:dataPackItem>";
}

// <rsp:responsePack {root_attributes} ...>{items}</rsp:responsePack>
inline std::string response_pack(std::string_view items,
                                 std::string_view root_attributes = R"(version="2.0" id="B-1" state="ok")") {
  // The default has no ico, so a response built with it previews with an empty company.
  return "<rsp:responsePack " + std::string(root_attributes) +
         ns_attr("rsp", kPohodaResponseNamespace) +
         ns_attr("rdc", "http://www.stormware.cz/schema/version_2/documentresponse.xsd") + ">" +
         std::string(items) + "</rsp:responsePack>";
}

// A responsePackItem with `attributes` (id included) and `body`.
inline std::string response_item(std::string_view attributes, std::string_view body = "") {
  return "<rsp:responsePackItem " + std::string(attributes) + ">" + std::string(body) +
         "</rsp:responsePackItem>";
}

}  // namespace tesmora::workspace::testing
