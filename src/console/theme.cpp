// The console's theme: colour variables for the light and the dark theme,
// the theme classes the screens use, and the restyling of the toolkit's
// form controls.
#include "console/console.hpp"

namespace varlo::console {

namespace {

// The control rules are written under ":root" so that they outrank the
// toolkit's own dark-theme rules for inputs and labels, which come earlier in
// the head with the same weight otherwise.
constexpr const char* kThemeCss = R"css(
:root {
  --bg-base: #f8fafc; --bg-surface: #ffffff; --bg-elevated: #ffffff; --bg-card: #ffffff;
  --bg-input: #f1f5f9; --bg-hover: #f1f5f9;
  --border-subtle: #e2e8f0; --border-default: #cbd5e1; --border-strong: #94a3b8;
  --text-primary: #0f172a; --text-secondary: #334155; --text-muted: #64748b; --text-faint: #94a3b8;
  --accent-primary: #d97706; --accent-primary-hover: #b45309; --accent-on-primary: #ffffff;
  --scrollbar-track: #f1f5f9; --scrollbar-thumb: #cbd5e1; --scrollbar-thumb-hover: #94a3b8;
  --amber-glow: 0 0 20px rgba(251, 191, 36, 0.3);
  --green-glow: 0 0 20px rgba(34, 197, 94, 0.3);
  --red-glow: 0 0 20px rgba(239, 68, 68, 0.3);
}
.dark {
  --bg-base: #020617; --bg-surface: rgba(15, 23, 42, 0.5); --bg-elevated: #0f172a; --bg-card: rgba(15, 23, 42, 0.5);
  --bg-input: #1e293b; --bg-hover: #1e293b;
  --border-subtle: rgba(51, 65, 85, 0.5); --border-default: #334155; --border-strong: #475569;
  --text-primary: #f8fafc; --text-secondary: #cbd5e1; --text-muted: #94a3b8; --text-faint: #64748b;
  --accent-primary: #fbbf24; --accent-primary-hover: #f59e0b; --accent-on-primary: #0f172a;
  --scrollbar-track: transparent; --scrollbar-thumb: #334155; --scrollbar-thumb-hover: #475569;
}
body {
  font-family: "Plus Jakarta Sans", system-ui, sans-serif;
  background: var(--bg-base); color: var(--text-primary);
  transition: background-color 0.2s ease, color 0.2s ease;
}
.font-mono, code { font-family: "JetBrains Mono", monospace; }
.theme-bg-base { background-color: var(--bg-base); }
.theme-bg-surface { background-color: var(--bg-surface); }
.theme-bg-elevated { background-color: var(--bg-elevated); }
.theme-bg-card { background-color: var(--bg-card); }
.theme-bg-input { background-color: var(--bg-input); }
.theme-bg-hover:hover { background-color: var(--bg-hover); }
.theme-border-subtle { border-color: var(--border-subtle); }
.theme-border-default { border-color: var(--border-default); }
.theme-border-strong { border-color: var(--border-strong); }
.theme-text-primary { color: var(--text-primary); }
.theme-text-secondary { color: var(--text-secondary); }
.theme-text-muted { color: var(--text-muted); }
.theme-text-faint { color: var(--text-faint); }
@keyframes ledPulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.6; } }
.led-pulse { animation: ledPulse 2s ease-in-out infinite; }
.card-hover { transition: all 0.3s cubic-bezier(0.4, 0, 0.2, 1); }
.card-hover:hover { transform: translateY(-2px); box-shadow: 0 8px 30px rgba(0, 0, 0, 0.2); }
.dark .card-hover:hover { box-shadow: 0 8px 30px rgba(0, 0, 0, 0.4); }
.btn-glow { transition: all 0.2s ease; }
.btn-glow:hover { box-shadow: 0 0 20px rgba(251, 191, 36, 0.4); }
.grid-bg {
  background-image: linear-gradient(var(--border-subtle) 1px, transparent 1px),
                    linear-gradient(90deg, var(--border-subtle) 1px, transparent 1px);
  background-size: 24px 24px;
}
.scrollbar-custom::-webkit-scrollbar { width: 6px; height: 6px; }
.scrollbar-custom::-webkit-scrollbar-track { background: var(--scrollbar-track); }
.scrollbar-custom::-webkit-scrollbar-thumb { background: var(--scrollbar-thumb); border-radius: 3px; }
.scrollbar-custom::-webkit-scrollbar-thumb:hover { background: var(--scrollbar-thumb-hover); }
.border-glow-amber { box-shadow: inset 0 0 0 1px rgba(251, 191, 36, 0.3); }
.border-glow-green { box-shadow: inset 0 0 0 1px rgba(34, 197, 94, 0.3); }
.border-glow-red { box-shadow: inset 0 0 0 1px rgba(239, 68, 68, 0.3); }
:root input, :root select, :root textarea {
  background-color: var(--bg-input) !important; color: var(--text-primary) !important;
  border-color: var(--border-default) !important;
}
:root input:hover, :root select:hover, :root textarea:hover { border-color: var(--accent-primary) !important; }
:root input:focus, :root select:focus, :root textarea:focus {
  outline: none !important; box-shadow: 0 0 0 2px rgba(251, 191, 36, 0.3) !important;
  border-color: var(--accent-primary) !important;
}
:root input::placeholder, :root textarea::placeholder { color: var(--text-faint) !important; }
:root input:disabled, :root select:disabled, :root textarea:disabled {
  background-color: var(--bg-surface) !important; color: var(--text-muted) !important; opacity: 0.7 !important;
}
:root label, :root label.text-gray-600 { color: var(--text-secondary) !important; }
.grid-flow-col { gap: 0.5rem !important; }
.grid-flow-col > div {
  padding: 0.75rem 1.25rem !important; border-radius: 0.5rem !important; font-size: 0.875rem !important;
  font-weight: 500 !important; transition: all 0.2s ease !important;
}
.grid-flow-col > div.bg-gray-600 {
  background-color: var(--accent-primary) !important; color: var(--accent-on-primary) !important;
  border-color: var(--accent-primary) !important; box-shadow: 0 0 16px rgba(251, 191, 36, 0.3) !important;
}
.grid-flow-col > div.bg-white {
  background-color: var(--bg-input) !important; color: var(--text-secondary) !important;
  border-color: var(--border-default) !important;
}
.grid-flow-col > div.bg-white:hover {
  background-color: var(--bg-hover) !important; border-color: var(--accent-primary) !important;
  color: var(--accent-primary) !important;
}
)css";

}  // namespace

// The theme is returned as two style elements in one string. In the first, light values sit under
// ":root" and dark values under ".dark", so putting the dark class on the document element
// switches every variable at once. The "theme-*" classes read only these variables, so they follow
// the active theme with no rules of their own per theme. The CSS is inserted raw between the tags,
// so kThemeCss must never contain a closing style tag. The second element is meant for Tailwind's
// in-browser processing rather than the browser's own stylesheet parser.
std::string ThemeStyle() {
  // The second element teaches Tailwind's "dark:" variant to follow the
  // "dark" class that the theme switcher puts on the document element.
  return std::string("<style>") + kThemeCss + "</style>" +
         "<style type=\"text/tailwindcss\">@custom-variant dark (&:where(.dark, .dark *));</style>";
}

}  // namespace varlo::console
