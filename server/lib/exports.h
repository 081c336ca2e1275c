// Story exports: one self-contained HTML file, or a PDF document.
#pragma once

#include "handler.h"

namespace quillet {

void get_export_html(App& app, const Request& req, Response& res);
void get_export_pdf(App& app, const Request& req, Response& res);

}  // namespace quillet
