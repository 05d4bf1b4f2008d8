/*
 * __theme: applies the stored light, dark or system theme while the head is
 * read, so the first paint already has the right colours, and follows the
 * browser's preference while the stored mode is empty or "system".
 */
function __theme() {
  if (window.__teskThemeInit) {
    return;
  }
  window.__teskThemeInit = true;
  var media = null;
  try {
    media = window.matchMedia('(prefers-color-scheme: dark)');
  } catch (e) {
    media = null;
  }
  var stored = function () {
    try {
      return localStorage.getItem('theme');
    } catch (e) {
      return null;
    }
  };
  var apply = function (mode) {
    try {
      var dark = mode === 'dark';
      if (mode !== 'dark' && mode !== 'light') {
        dark = !!(media && media.matches);
      }
      var root = document.documentElement;
      if (dark) {
        root.classList.add('dark');
        root.style.colorScheme = 'dark';
      } else {
        root.classList.remove('dark');
        root.style.colorScheme = 'light';
      }
    } catch (e) {
      console.error('__theme error:', e);
    }
  };
  window.setTheme = function (mode) {
    try {
      localStorage.setItem('theme', mode);
    } catch (e) {
      console.error('__theme storage error:', e);
    }
    apply(mode);
  };
  window.toggleTheme = function () {
    window.setTheme(document.documentElement.classList.contains('dark') ? 'light' : 'dark');
  };
  apply(stored() || 'system');
  try {
    if (media) {
      var follow = function () {
        var mode = stored();
        if (!mode || mode === 'system') {
          apply('system');
        }
      };
      if (media.addEventListener) {
        media.addEventListener('change', follow);
      } else if (media.addListener) {
        media.addListener(follow);
      }
    }
  } catch (e) {
    console.error('__theme error:', e);
  }
}
__theme();
