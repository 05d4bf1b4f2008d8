#include "console/party_id.hpp"

#include "console/console.hpp"
#include "ui/element/elements.hpp"

namespace varlo::console {

std::string PartyIDWithCopy(const std::string& partyID, const std::string& textClass) {
  // The id travels in the button's value (escaped by the builder); the
  // handler is a fixed text.
  const std::string copy = ui::element(
      "button",
      std::vector<ui::Attr>{ui::Attr{
          .OnClick = "navigator.clipboard.writeText(this.value).then(function(){__notify('Party id copied', "
                     "'success')}, function(){__notify('The party id could not be copied', 'error')})",
          .Title = "Copy party id",
          .Type = "button",
          .Class = "shrink-0 w-6 h-6 rounded theme-text-faint hover:text-amber-500 inline-flex items-center "
                   "justify-center",
          .Value = partyID,
      }},
      ui::I("material-icons text-sm")("content_copy"));
  return ui::Div("flex items-start gap-1 min-w-0")(ui::Span(textClass + " break-all min-w-0")(Text(partyID)), copy);
}

}  // namespace varlo::console
