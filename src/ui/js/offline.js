/*
 * __offline: the overlay shown while the live channel is down. It does not
 * catch pointer events itself; the body is made unclickable instead.
 */
var __offline = (function () {
  function badge() {
    var pill = document.createElement('div');
    pill.style.cssText = 'position:absolute;top:12px;left:12px;display:inline-flex;align-items:center;gap:8px;' +
      'padding:6px 14px 6px 12px;border-radius:9999px;color:#fff;background:linear-gradient(135deg, #ef4444, #ec4899);' +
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
    label.textContent = 'Offline';
    var sub = document.createElement('span');
    sub.style.cssText = 'font-size:11px;color:rgba(255,255,255,0.9);';
    sub.textContent = 'Trying to reconnect\u2026';
    pill.appendChild(dot);
    pill.appendChild(label);
    pill.appendChild(sub);
    return pill;
  }

  function show() {
    try {
      if (document.getElementById('__offline__')) {
        return;
      }
      if (document.body) {
        document.body.classList.add('pointer-events-none');
      }
      var el = document.createElement('div');
      el.id = '__offline__';
      el.style.cssText = 'position:fixed;top:0;right:0;bottom:0;left:0;z-index:60;pointer-events:none;opacity:0;' +
        'transition:opacity 160ms ease-out;backdrop-filter:blur(2px);-webkit-backdrop-filter:blur(2px);' +
        'background:rgba(255,255,255,0.18);';
      el.appendChild(badge());
      (document.body || document.documentElement).appendChild(el);
      requestAnimationFrame(function () {
        el.style.opacity = '1';
      });
    } catch (e) {
      console.error('__offline error:', e);
    }
  }

  function hide() {
    try {
      if (document.body) {
        document.body.classList.remove('pointer-events-none');
      }
      var el = document.getElementById('__offline__');
      if (!el) {
        return;
      }
      el.removeAttribute('id');
      el.style.opacity = '0';
      setTimeout(function () {
        if (el.parentNode) {
          el.parentNode.removeChild(el);
        }
      }, 150);
    } catch (e) {
      console.error('__offline error:', e);
    }
  }

  return {show: show, hide: hide};
})();
