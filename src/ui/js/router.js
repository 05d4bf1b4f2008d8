/*
 * __router: client navigation. Looks the path up in the route manifest the
 * server writes at the end of the body, fetches the page content with a POST
 * and places it into the content area. Unknown paths never reach the server.
 */
var __router = (function () {
  function manifest() {
    return window.__routes && typeof window.__routes === 'object' ? window.__routes : {};
  }

  function escapeRegExp(text) {
    return text.replace(/[-[\]{}()*+?.,\\^$|#\s]/g, '\\$&');
  }

  function patternOf(key) {
    var out = '';
    var rest = key;
    var open = rest.indexOf('{');
    while (open >= 0) {
      var close = rest.indexOf('}', open);
      if (close < 0) {
        break;
      }
      out += escapeRegExp(rest.slice(0, open)) + '[^/]+';
      rest = rest.slice(close + 1);
      open = rest.indexOf('{');
    }
    return new RegExp('^' + out + escapeRegExp(rest) + '$');
  }

  function lookup(path) {
    var routes = manifest();
    if (Object.prototype.hasOwnProperty.call(routes, path)) {
      return routes[path];
    }
    var keys = Object.keys(routes);
    for (var i = 0; i < keys.length; i++) {
      var v = routes[keys[i]];
      if (v && typeof v === 'object' && v.pattern) {
        try {
          if (patternOf(keys[i]).test(path)) {
            return v;
          }
        } catch (e) {
          console.error('__router pattern error:', e);
        }
      }
    }
    return null;
  }

  function notFound(path) {
    var content = document.getElementById('__content__');
    if (content) {
      var box = document.createElement('div');
      box.className = 'mx-auto max-w-3xl px-4 py-8';
      var h = document.createElement('h1');
      h.className = 'text-2xl font-semibold mb-2';
      h.textContent = '404 - Page not found';
      var p = document.createElement('p');
      p.className = 'text-gray-600';
      p.textContent = 'No route matched ' + (path || '/');
      box.appendChild(h);
      box.appendChild(p);
      content.replaceChildren(box);
    }
    document.title = '404 - Page not found';
  }

  function navigate(target, pushState) {
    try {
      var full = String(target === undefined || target === null ? '' : target);
      var q = full.indexOf('?');
      var path = q >= 0 ? full.slice(0, q) : full;
      var query = q >= 0 ? full.slice(q) : '';
      if (path === '') {
        path = '/';
      }
      if (path.charAt(0) !== '/') {
        path = '/' + path;
      }
      full = path + query;
      var route = lookup(path);
      if (route === null || route === undefined) {
        console.error('Route not found:', path);
        notFound(full);
        return;
      }
      var address = typeof route === 'string' ? route : route.path;
      var loader = null;
      var timer = setTimeout(function () {
        timer = null;
        loader = __loader.start();
      }, 50);
      var settle = function () {
        if (timer) {
          clearTimeout(timer);
          timer = null;
        }
        if (loader) {
          loader.stop();
          loader = null;
        }
      };
      fetch(address, {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({path: full}),
        credentials: 'same-origin'
      }).then(function (res) {
        if (res.status === 404) {
          settle();
          notFound(full);
          return null;
        }
        if (!res.ok) {
          throw new Error('status ' + res.status);
        }
        return res.json().then(function (data) {
          settle();
          var content = document.getElementById('__content__');
          if (content && data && data.el) {
            var node = __engine.create(data.el);
            if (node) {
              content.replaceChildren(node);
            } else {
              content.replaceChildren();
            }
          }
          if (data && data.ops) {
            __engine.applyPatch(data.ops);
          }
          if (pushState !== false) {
            history.pushState({path: full}, '', full);
          }
          return null;
        });
      }).catch(function (e) {
        settle();
        console.error('__router navigate error:', e);
        __error('Failed to load page');
      });
    } catch (e) {
      console.error('__router navigate error:', e);
    }
  }

  window.addEventListener('popstate', function () {
    navigate(location.pathname + location.search, false);
  });

  function boot() {
    navigate(location.pathname + location.search, false);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', boot);
  } else {
    boot();
  }

  return {
    navigate: navigate,
    get routes() {
      return manifest();
    }
  };
})();
window.__router = __router;
