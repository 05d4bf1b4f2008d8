/*
 * __error: the single error toast. A second call replaces the text of the
 * toast already shown; the toast stays until the page is reloaded.
 */
function __error(message) {
  var text = message ? String(message) : 'Something went wrong ...';
  try {
    var current = document.getElementById('__error_toast__');
    if (current) {
      var old = document.getElementById('__error_text__');
      if (old) {
        old.textContent = text;
      }
      return;
    }
    var stack = document.getElementById('__messages__');
    if (!stack) {
      stack = document.createElement('div');
      stack.id = '__messages__';
      stack.style.cssText = 'position:fixed;top:0;right:0;padding:8px;z-index:9999;pointer-events:none;' +
        'font-family:ui-sans-serif, system-ui, -apple-system, sans-serif;font-size:14px;line-height:1.35;';
      (document.body || document.documentElement).appendChild(stack);
    }
    var toast = document.createElement('div');
    toast.id = '__error_toast__';
    toast.setAttribute('role', 'alert');
    toast.style.cssText = 'display:flex;align-items:center;gap:10px;padding:12px 16px;margin:8px;border-radius:12px;' +
      'min-height:44px;width:340px;box-sizing:border-box;box-shadow:0 6px 18px rgba(0,0,0,0.08);' +
      'border:1px solid #fecaca;border-left:4px solid #dc2626;font-weight:600;background:#fee2e2;color:#991b1b;' +
      'pointer-events:auto;';
    var dot = document.createElement('span');
    dot.style.cssText = 'display:inline-block;width:10px;height:10px;border-radius:9999px;background:#dc2626;flex:none;';
    var span = document.createElement('span');
    span.id = '__error_text__';
    span.style.cssText = 'flex:1 1 auto;min-width:0;overflow-wrap:anywhere;';
    span.textContent = text;
    var button = document.createElement('button');
    button.type = 'button';
    button.textContent = 'Reload';
    button.style.cssText = 'background:#991b1b;color:#fff;font-weight:700;border:none;padding:6px 10px;border-radius:8px;' +
      'cursor:pointer;flex:none;font-size:13px;';
    button.addEventListener('click', function () {
      location.reload();
    });
    toast.appendChild(dot);
    toast.appendChild(span);
    toast.appendChild(button);
    stack.appendChild(toast);
  } catch (e) {
    try {
      alert(text);
    } catch (e2) {
      console.error('__error:', text);
    }
  }
}
