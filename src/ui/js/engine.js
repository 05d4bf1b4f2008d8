/*
 * __engine: builds DOM nodes from the JSON element tree, binds their events
 * and applies lists of operations. Targets that are missing twice in a row
 * are reported to the server as invalid.
 */
var __engine = (function () {
  var misses = {};
  var flags = {readonly: 'readOnly', disabled: 'disabled', checked: 'checked', selected: 'selected', required: 'required'};

  function socketOpen() {
    return !!(window.__teskWS && window.__teskWS.readyState === 1);
  }

  function bindEvents(el, events) {
    if (!el || !events) {
      return;
    }
    Object.keys(events).forEach(function (name) {
      var b = events[name] || {};
      if (b.act === 'post' || b.act === 'form') {
        el.addEventListener(name, function (event) {
          var fn = b.act === 'post' ? __post : __submit;
          fn(event, b.swap || 'inline', b.tgt || '', b.path || '', b.vals || []);
        });
      } else if (b.act === 'raw' && b.js) {
        el.addEventListener(name, function (event) {
          try {
            (new Function('event', b.js)).call(el, event);
          } catch (e) {
            console.error('event handler error:', e);
          }
        });
      }
    });
  }

  function create(node) {
    if (node === null || node === undefined) {
      return null;
    }
    if (typeof node === 'string') {
      return document.createTextNode(node);
    }
    if (typeof node !== 'object' || !node.t) {
      return null;
    }
    var el = document.createElement(node.t);
    var attrs = node.a || {};
    Object.keys(attrs).forEach(function (k) {
      var v = attrs[k];
      if (k === 'class') {
        el.className = v;
      } else if (k === 'style') {
        el.setAttribute('style', v);
      } else if (k === 'for') {
        el.htmlFor = v;
      } else if (Object.prototype.hasOwnProperty.call(flags, k)) {
        el[flags[k]] = true;
        el.setAttribute(k, '');
      } else {
        el.setAttribute(k, v);
      }
    });
    bindEvents(el, node.e);
    (node.c || []).forEach(function (c) {
      var child = create(c);
      if (child) {
        el.appendChild(child);
      }
    });
    return el;
  }

  function swap(target, node, mode) {
    if (!target || !node) {
      return;
    }
    if (mode === 'inline') {
      target.replaceChildren(node);
    } else if (mode === 'outline') {
      if (target.parentNode) {
        target.parentNode.replaceChild(node, target);
      }
    } else if (mode === 'append') {
      target.appendChild(node);
    } else if (mode === 'prepend') {
      target.insertBefore(node, target.firstChild);
    }
  }

  function download(op) {
    var bin = atob(op.data || '');
    var bytes = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) {
      bytes[i] = bin.charCodeAt(i);
    }
    var blob = new Blob([bytes], {type: op.content_type || 'application/octet-stream'});
    var url = URL.createObjectURL(blob);
    var a = document.createElement('a');
    a.href = url;
    a.download = op.filename || 'download';
    a.style.display = 'none';
    document.body.appendChild(a);
    a.click();
    setTimeout(function () {
      URL.revokeObjectURL(url);
      if (a.parentNode) {
        a.parentNode.removeChild(a);
      }
    }, 0);
  }

  function applyOne(op) {
    if (!op) {
      return;
    }
    if (op.js) {
      try {
        (0, eval)(op.js);
      } catch (e) {
        console.error('patch script error:', e);
      }
      return;
    }
    switch (op.op) {
      case 'notify':
        __notify(op.msg || '', op.variant || 'info');
        return;
      case 'title':
        document.title = op.title || '';
        return;
      case 'reload':
        location.reload();
        return;
      case 'redirect':
        location.href = op.href || '/';
        return;
      case 'download':
        download(op);
        return;
      default:
        break;
    }
    var id = op.tgt || '';
    var target = id ? document.getElementById(id) : null;
    if (!target) {
      if (id) {
        misses[id] = (misses[id] || 0) + 1;
        if (misses[id] >= 2) {
          misses[id] = 0;
          if (socketOpen()) {
            window.__teskWS.send(JSON.stringify({type: 'invalid', id: id}));
          }
        }
      }
      return;
    }
    misses[id] = 0;
    if (!op.el) {
      return;
    }
    swap(target, create(op.el), op.op);
  }

  function applyPatch(ops) {
    (Array.isArray(ops) ? ops : []).forEach(function (op) {
      try {
        applyOne(op);
      } catch (e) {
        console.error('patch error:', e);
      }
    });
  }

  return {create: create, applyPatch: applyPatch, bindEvents: bindEvents, swap: swap};
})();
