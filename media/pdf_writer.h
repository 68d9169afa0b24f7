// The fax document as PDF 1.3 text: per page a CCITT-fax-coded image of the
// page's kept codes drawn over a US Letter page, then the catalog, the page
// tree, the cross-reference table and the trailer.
#pragma once

#include "base/str.h"

struct fax_pages;

// Bounds on one document.
const int fax_max_pages = 200;
const int fax_max_pdf_bytes = 32 * 1024 * 1024;

// Appends the page held in p (its packed codes, already padded to a whole
// byte) as the objects 4n+3 to 4n+6, the file's header lines first for the
// first page, and counts it. Past a document bound the page is left out
// with one log line for the document. True when the page was added.
bool add_pdf_page(fax_pages& p, int port);
// Appends objects 1 and 2, the cross-reference table and the trailer.
void finish_pdf_document(fax_pages& p);
