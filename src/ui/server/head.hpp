#pragma once
// The document head an application starts with, and the other fixed pages
// of the server. The asset addresses are settings: they default to the
// agent's own asset mount, so a page needs no internet connection.
#include <string>
#include <vector>

namespace varlo::ui {

struct HeadLinks {
  // Hosts the browser may connect to early (stylesheets, then font files).
  std::string fontStylesheetHost = "/__assets/";
  std::string fontFileHost = "/__assets/";
  // Stylesheet of the Inter web font (weights 400 to 900).
  std::string interStylesheet = "/__assets/inter.css";
  // Stylesheet of the Material Icons font.
  std::string iconStylesheet = "/__assets/material-icons.css";
  // The Tailwind CSS browser build, major version 4.
  std::string tailwindScript = "/__assets/tailwind.js";
  // The complete `<script>` element holding the client runtime.
  std::string clientScript = "<script></script>";
};

// The ten default head fragments, in order, with these links.
std::vector<std::string> DefaultHead(const HeadLinks& links = {});

// The `<style>` element with the standard Material Icons class rule; the
// last fragment of every head.
const std::string& MaterialIconsStyle();

// The document shell around the placeholders "__lang__", "__head__" and
// "__body__"; `bodyID` is the id of the body element.
std::string DocumentShell(const std::string& htmlClass, const std::string& bodyID);

// The complete page shown after a handler fault; it reloads itself as soon
// as the live channel answers again.
const std::string& devErrorPage();
// The same message as one element, for a page fetch whose handler failed:
// the content area shows it in place of the page (the whole document's first
// element would be its charset declaration, which shows nothing). The page
// reloads itself anyway once the live channel is back.
const std::string& devErrorCard();

// The short page shown to a local user who may not use the console.
const std::string& administratorsOnlyPage();

}  // namespace varlo::ui
