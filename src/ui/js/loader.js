/*
 * __loader: the loading overlay shared by every outstanding call. It counts
 * users and appears only when a call lasts longer than 120 ms, so fast calls
 * cause no flicker. Styled inline: it must look right before Tailwind loads.
 */
var __loader = (function () {
  var count = 0;
  var timer = null;
  var overlay = null;

  function badge() {
    var pill = document.createElement('div');
    pill.style.cssText = 'position:absolute;top:12px;left:12px;display:inline-flex;align-items:center;gap:8px;' +
      'padding:6px 14px 6px 12px;border-radius:9999px;color:#fff;background:linear-gradient(135deg, #6366f1, #22d3ee);' +
      'box-shadow:0 0 0 1px rgba(255,255,255,0.6), 0 8px 20px rgba(0,0,0,0.18);' +
      'font-family:ui-sans-serif, system-ui, -apple-system, sans-serif;line-height:1.2;';
    var dot = document.createElement('span');
    dot.style.cssText = 'display:inline-block;width:8px;height:8px;border-radius:9999px;background:#fff;flex:none;';
    try {
      dot.animate([{opacity: 1, transform: 'scale(1)'}, {opacity: 0.35, transform: 'scale(0.8)'}, {opacity: 1, transform: 'scale(1)'}],
        {duration: 1000, iterations: Infinity});
    } catch (e) {
      dot.style.opacity = '0.9';
    }
    var label = document.createElement('span');
    label.style.cssText = 'font-weight:700;font-size:13px;';
    label.textContent = 'Loading\u2026';
    var sub = document.createElement('span');
    sub.style.cssText = 'font-size:11px;color:rgba(255,255,255,0.9);';
    sub.textContent = 'Please wait';
    pill.appendChild(dot);
    pill.appendChild(label);
    pill.appendChild(sub);
    return pill;
  }

  function show() {
    timer = null;
    if (overlay) {
      return;
    }
    try {
      var el = document.createElement('div');
      el.id = '__loader__';
      el.className = 'z-50';
      el.setAttribute('aria-busy', 'true');
      el.style.cssText = 'position:fixed;top:0;right:0;bottom:0;left:0;z-index:50;opacity:0;transition:opacity 160ms ease-out;' +
        'backdrop-filter:blur(3px);-webkit-backdrop-filter:blur(3px);background:rgba(255,255,255,0.28);pointer-events:auto;';
      el.appendChild(badge());
      (document.body || document.documentElement).appendChild(el);
      overlay = el;
      requestAnimationFrame(function () {
        el.style.opacity = '1';
      });
    } catch (e) {
      console.error('__loader error:', e);
    }
  }

  function release() {
    count = count > 0 ? count - 1 : 0;
    if (count > 0) {
      return;
    }
    if (timer) {
      clearTimeout(timer);
      timer = null;
    }
    if (overlay) {
      var el = overlay;
      overlay = null;
      el.removeAttribute('id');
      el.style.opacity = '0';
      setTimeout(function () {
        if (el.parentNode) {
          el.parentNode.removeChild(el);
        }
      }, 160);
    }
  }

  function start() {
    count++;
    var stopped = false;
    var handle = {
      stop: function () {
        if (stopped) {
          return;
        }
        stopped = true;
        try {
          release();
        } catch (e) {
          console.error('__loader error:', e);
        }
      }
    };
    if (overlay || timer) {
      return handle;
    }
    timer = setTimeout(show, 120);
    return handle;
  }

  return {start: start};
})();
