/*
 * __ws: the live channel. Keeps one socket to the server, answers and sends
 * heartbeats, hands call responses to their waiting callbacks, and shows the
 * offline overlay while the socket is down. A socket that comes back after a
 * drop reloads the page, so it picks up a restarted or updated server.
 */
function __ws() {
  if (window.__teskWSInit) {
    return;
  }
  window.__teskWSInit = true;
  var pingTimer = null;
  var stopPing = function () {
    if (pingTimer) {
      clearInterval(pingTimer);
      pingTimer = null;
    }
  };
  var connect = function () {
    var sock = null;
    try {
      var scheme = location.protocol === 'https:' ? 'wss:' : 'ws:';
      sock = new WebSocket(scheme + '//' + location.host + '/__ws');
    } catch (e) {
      console.error('__ws error:', e);
      window.__teskHadClose = true;
      setTimeout(connect, 1500);
      return;
    }
    window.__teskWS = sock;
    sock.onopen = function () {
      try {
        __offline.hide();
      } catch (e) {
        console.error('__ws error:', e);
      }
      stopPing();
      if (window.__teskHadClose) {
        window.__teskHadClose = false;
        location.reload();
        return;
      }
      var ping = function () {
        try {
          if (sock.readyState === 1) {
            sock.send(JSON.stringify({type: 'ping', t: Date.now()}));
          }
        } catch (e) {
          console.error('__ws error:', e);
        }
      };
      ping();
      pingTimer = setInterval(ping, 30000);
    };
    sock.onmessage = function (event) {
      var msg = null;
      try {
        msg = JSON.parse(event.data);
      } catch (e) {
        return;
      }
      if (!msg || typeof msg !== 'object' || !msg.type) {
        return;
      }
      try {
        if (msg.type === 'response') {
          var pending = window.__teskPending || {};
          var cb = msg.rid ? pending[msg.rid] : null;
          if (typeof cb === 'function') {
            cb(msg.el, msg.ops);
          }
        } else if (msg.type === 'ping') {
          sock.send(JSON.stringify({type: 'pong', t: Date.now()}));
        } else if (msg.type === 'patch') {
          if (Array.isArray(msg.ops) && msg.ops.length > 0) {
            __engine.applyPatch(msg.ops);
          } else if (msg.js) {
            (0, eval)(msg.js);
          }
        }
      } catch (e) {
        console.error('Error handling response:', e);
      }
    };
    sock.onclose = function () {
      stopPing();
      try {
        __offline.show();
      } catch (e) {
        console.error('__ws error:', e);
      }
      window.__teskHadClose = true;
      setTimeout(connect, 1500);
    };
    sock.onerror = function () {
      try {
        sock.close();
      } catch (e) {
        console.error('__ws error:', e);
      }
    };
  };
  connect();
}
__ws();
