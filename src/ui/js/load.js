/*
 * __load: replaces the whole page with another one fetched as HTML, running
 * its scripts, and records the address in the history. The address is
 * recorded before the scripts run, so the router's first navigation in the
 * new page fetches that address's content.
 */
function __load(href) {
  var loader = null;
  var timer = null;
  try {
    var ev = window.event;
    if (ev && ev.preventDefault) {
      ev.preventDefault();
    }
  } catch (e) {
    console.error('__load error:', e);
  }
  timer = setTimeout(function () {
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
  fetch(href, {method: 'GET', credentials: 'same-origin'}).then(function (res) {
    if (!res.ok) {
      throw new Error('status ' + res.status);
    }
    return res.text();
  }).then(function (html) {
    var doc = new DOMParser().parseFromString(html, 'text/html');
    document.title = doc.title;
    document.body.innerHTML = doc.body.innerHTML;
    history.pushState({path: href}, '', href);
    var rerun = function (scripts) {
      Array.prototype.forEach.call(scripts, function (old) {
        var s = document.createElement('script');
        s.text = old.textContent;
        document.body.appendChild(s);
      });
    };
    rerun(doc.body.querySelectorAll('script'));
    rerun(doc.head.querySelectorAll('script'));
    settle();
  }).catch(function (e) {
    console.error('__load error:', e);
    settle();
    __error('Something went wrong ...');
  });
}
