/*
 * __e: a small element helper for page scripts: copies the usual attributes,
 * switches the flags on when truthy, keeps every data- attribute, and appends
 * the children (texts become text nodes, nulls are skipped).
 */
function __e(tag, attrs, children) {
  try {
    var el = document.createElement(tag);
    var a = attrs || {};
    var names = ['id', 'class', 'style', 'href', 'src', 'alt', 'title', 'type', 'name', 'value', 'placeholder',
      'min', 'max', 'step', 'rows', 'cols', 'width', 'height', 'pattern', 'autocomplete', 'for', 'form',
      'target', 'action', 'method', 'onclick', 'onchange', 'onsubmit'];
    var flags = ['disabled', 'required', 'readonly', 'checked', 'selected'];
    for (var i = 0; i < names.length; i++) {
      var v = a[names[i]];
      if (v !== undefined && v !== null) {
        el.setAttribute(names[i], String(v));
      }
    }
    for (var j = 0; j < flags.length; j++) {
      if (a[flags[j]]) {
        el.setAttribute(flags[j], '');
        if (flags[j] === 'readonly') {
          el.readOnly = true;
        } else {
          el[flags[j]] = true;
        }
      }
    }
    for (var key in a) {
      if (Object.prototype.hasOwnProperty.call(a, key) && key.indexOf('data-') === 0 && a[key] !== undefined && a[key] !== null) {
        el.setAttribute(key, String(a[key]));
      }
    }
    var list = Array.isArray(children) ? children : (children === undefined || children === null ? [] : [children]);
    for (var k = 0; k < list.length; k++) {
      var c = list[k];
      if (c === undefined || c === null) {
        continue;
      }
      if (typeof c === 'string' || typeof c === 'number') {
        el.appendChild(document.createTextNode(String(c)));
      } else {
        el.appendChild(c);
      }
    }
    return el;
  } catch (e) {
    console.error('__e error:', e);
    return null;
  }
}
