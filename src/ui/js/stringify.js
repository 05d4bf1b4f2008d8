/*
 * __stringify: builds one object from a list of {name, type, value} items.
 * Dotted names create nested objects; the value is converted by its type.
 */
function __stringify(items) {
  var out = {};
  try {
    var list = Array.isArray(items) ? items : [];
    for (var i = 0; i < list.length; i++) {
      var it = list[i];
      if (!it || typeof it.name !== 'string') {
        continue;
      }
      var parts = it.name.split('.');
      var obj = out;
      for (var j = 0; j < parts.length - 1; j++) {
        var key = parts[j];
        if (typeof obj[key] !== 'object' || obj[key] === null) {
          obj[key] = {};
        }
        obj = obj[key];
      }
      var v = it.value;
      switch (it.type) {
        case 'date':
        case 'time':
        case 'Time':
        case 'datetime-local':
          v = new Date(v);
          break;
        case 'float64':
          v = Number(v);
          break;
        case 'bool':
        case 'checkbox':
          v = (v === 'true');
          break;
        default:
          break;
      }
      obj[parts[parts.length - 1]] = v;
    }
  } catch (e) {
    console.error('__stringify error:', e);
  }
  return JSON.stringify(out);
}
