/*
 * __notify: a notification row in the top-right stack, removed after 5
 * seconds; "error-reload" stays 88 seconds and offers a Reload button.
 */
function __notify(message, variant) {
  try {
    var looks = {
      success: {accent: '#16a34a', bg: '#dcfce7', text: '#166534', border: '#bbf7d0'},
      error: {accent: '#dc2626', bg: '#fee2e2', text: '#991b1b', border: '#fecaca'},
      info: {accent: '#4f46e5', bg: '#eef2ff', text: '#3730a3', border: '#e0e7ff'}
    };
    var reload = variant === 'error-reload';
    var look = variant === 'success' ? looks.success : (variant === 'error' || reload) ? looks.error : looks.info;
    var stack = document.getElementById('__messages__');
    if (!stack) {
      stack = document.createElement('div');
      stack.id = '__messages__';
      stack.style.cssText = 'position:fixed;top:0;right:0;padding:8px;z-index:9999;pointer-events:none;' +
        'font-family:ui-sans-serif, system-ui, -apple-system, sans-serif;font-size:14px;line-height:1.35;';
      (document.body || document.documentElement).appendChild(stack);
    }
    var row = document.createElement('div');
    row.setAttribute('role', 'status');
    row.setAttribute('data-variant', reload ? 'error-reload' : look === looks.info ? 'info' : variant);
    row.style.cssText = 'display:flex;align-items:center;gap:10px;padding:12px 16px;margin:8px;border-radius:12px;' +
      'min-height:44px;width:340px;box-sizing:border-box;box-shadow:0 6px 18px rgba(0,0,0,0.08);' +
      'border:1px solid ' + look.border + ';border-left:4px solid ' + look.accent + ';font-weight:600;' +
      'background:' + look.bg + ';color:' + look.text + ';pointer-events:' + (reload ? 'auto' : 'none') + ';';
    var dot = document.createElement('span');
    dot.style.cssText = 'display:inline-block;width:10px;height:10px;border-radius:9999px;flex:none;background:' + look.accent + ';';
    var span = document.createElement('span');
    span.style.cssText = 'flex:1 1 auto;min-width:0;overflow-wrap:anywhere;';
    span.textContent = message == null ? '' : String(message);
    row.appendChild(dot);
    row.appendChild(span);
    if (reload) {
      var button = document.createElement('button');
      button.type = 'button';
      button.textContent = 'Reload';
      button.style.cssText = 'background:#991b1b;color:#fff;font-weight:700;border:none;padding:6px 10px;border-radius:8px;' +
        'cursor:pointer;flex:none;font-size:13px;';
      button.addEventListener('click', function () {
        location.reload();
      });
      row.appendChild(button);
    }
    stack.appendChild(row);
    setTimeout(function () {
      if (row.parentNode) {
        row.parentNode.removeChild(row);
      }
    }, reload ? 88000 : 5000);
  } catch (e) {
    console.error('__notify error:', e);
  }
}
