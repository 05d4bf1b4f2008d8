/*
 * __post: sends one action call over the live channel and applies its answer.
 * __teskCall holds what __post and __submit share: the request id, the
 * pending callback, the 30-second timeout and the sending. Whatever happens,
 * the loader is released and the request id forgotten exactly once.
 */
function __teskCall(act, swap, tgt, path, name, loader) {
  var pending = window.__teskPending || (window.__teskPending = {});
  var rid = 'req_' + Date.now() + '_' + Math.random().toString(36).slice(2).padEnd(9, '0').slice(0, 9);
  var done = false;
  var timer = null;

  function finish() {
    if (done) {
      return;
    }
    done = true;
    if (timer) {
      clearTimeout(timer);
    }
    delete pending[rid];
    loader.stop();
  }

  function fail(text) {
    if (done) {
      return;
    }
    finish();
    __error(text);
  }

  pending[rid] = function (el, ops) {
    try {
      var target = tgt ? document.getElementById(tgt) : null;
      if (target && el) {
        __engine.swap(target, __engine.create(el), swap);
      }
      if (ops) {
        __engine.applyPatch(ops);
      }
    } catch (e) {
      console.error(name + ' callback error:', e);
      __error('Something went wrong ...');
    }
    finish();
  };

  timer = setTimeout(function () {
    if (pending[rid]) {
      fail('Request timeout');
    }
  }, 30000);

  return {
    fail: fail,
    send: function (vals) {
      if (done) {
        return;
      }
      try {
        var ws = window.__teskWS;
        if (!ws || ws.readyState !== 1) {
          fail('Connection not available');
          return;
        }
        ws.send(JSON.stringify({type: 'call', rid: rid, act: act, path: path, swap: swap, tgt: tgt, vals: vals}));
      } catch (e) {
        console.error(name + ' error:', e);
        fail('Something went wrong ...');
      }
    }
  };
}

function __post(event, swap, target_id, path, values) {
  var vals = Array.isArray(values) ? values.slice() : [];
  var loader = null;
  var call = null;
  try {
    var el = event ? (event.currentTarget || event.target) : null;
    if (el && el.getAttribute) {
      var name = el.getAttribute('name');
      if (name) {
        vals = vals.filter(function (it) {
          return !it || it.name !== name;
        });
        vals.push({name: name, type: el.getAttribute('type'), value: el.value === undefined ? '' : el.value});
      }
    }
    loader = __loader.start();
    call = __teskCall('post', swap, target_id, path, '__post', loader);
    call.send(vals);
  } catch (e) {
    console.error('__post error:', e);
    if (call) {
      call.fail('Something went wrong ...');
      return;
    }
    if (loader) {
      loader.stop();
    }
    __error('Something went wrong ...');
  }
}
