// Two linked iSilo documents for navigation tests: a.pdb exports p1.htm
// (anchor top) and p2.htm and links, on its first page, to its second page,
// to b.pdb's page p2.htm#x, and to a web, a mail and a telephone address;
// b.pdb exports p2.htm with anchor x.
#pragma once

#include <filesystem>

#include "tests/support/files.hpp"
#include "tests/support/isilo_names.hpp"
#include "tests/support/isilo_pages.hpp"

namespace folivex::test {

// Offsets: a.pdb pages start at 0 and 40, p1.htm#top is 10; b.pdb pages
// start at 0 and 20, p2.htm is 20 and its anchor x is 30.
inline testsupport::ByteVec linked_a() {
    testsupport::PageDocSpec spec;
    spec.text = "Page un : suite, b, web, mail, tel.     Page deux du document a, fin.";
    spec.page_starts = {0, 40};
    // Link n covers a few characters of the first page; 0 leads to page 2,
    // 1 to 4 are the link names' entries 0 to 3.
    spec.links = {{10, 5, 40}, {17, 1, 0x40000000}, {20, 3, 0x40000001}, {25, 4, 0x40000002}, {31, 3, 0x40000003}};
    testsupport::ExportedNames names;
    names.pages = {{"p1.htm", {{"", 0}, {"top", 10}}}, {"p2.htm", {{"", 40}}}};
    testsupport::LinkNamesSpec links;
    links.documents = {{"b", 1}, {"http://example.org/", 1}, {"mailto:moi@example.org", 1}, {"tel:+33123", 1}};
    links.pages = {{"p2.htm", 1}, {"a b.html", 1}, {"?subject=Salut&attach=x&body=Oui", 1}, {"", 1}};
    links.anchors = {"x", "", "frag", ""};
    spec.name_records = {names.build(), links.build()};
    return spec.build();
}

inline testsupport::ByteVec linked_b() {
    testsupport::PageDocSpec spec;
    spec.text = "Premiere page de b. Seconde page de b, ancre x ici.";
    spec.page_starts = {0, 20};
    testsupport::ExportedNames names;
    names.pages = {{"p2.htm", {{"", 20}, {"x", 30}}}};
    spec.name_records = {names.build()};
    return spec.build();
}

}  // namespace folivex::test
