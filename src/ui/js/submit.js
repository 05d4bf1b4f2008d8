/*
 * __submit: collects a form's fields (files read asynchronously) and sends
 * them as one form call. Later fields win over earlier ones of the same name
 * and over the given values; the clicked named submit button is sent last.
 */
function __submit(event, swap, target_id, path, values) {
  var loader = null;
  try {
    if (event && event.preventDefault) {
      event.preventDefault();
    }
    var source = event ? (event.currentTarget || event.target) : null;
    var form = null;
    if (source && source.tagName === 'FORM') {
      form = source;
    } else if (source && source.closest) {
      form = source.closest('form');
    }
    var formId = form ? (form.getAttribute('id') || '') : '';

    var submitter = event && event.submitter ? event.submitter : (source && source.tagName === 'BUTTON' ? source : null);
    var submitItem = null;
    if (submitter && submitter.getAttribute('type') === 'submit' && submitter.getAttribute('name')) {
      submitItem = {name: submitter.getAttribute('name'), type: 'submit', value: submitter.value || ''};
    }

    var fields = [];
    if (formId) {
      fields = Array.prototype.slice.call(document.querySelectorAll('[form="' + CSS.escape(formId) + '"][name]'));
    }
    if (fields.length === 0 && form) {
      fields = Array.prototype.slice.call(form.querySelectorAll('[name]'));
    }

    var vals = Array.isArray(values) ? values.slice() : [];
    var put = function (item) {
      vals = vals.filter(function (it) {
        return !it || it.name !== item.name;
      });
      vals.push(item);
    };

    loader = __loader.start();
    var call = __teskCall('form', swap, target_id, path, '__submit', loader);

    var next = function (i) {
      try {
        for (; i < fields.length; i++) {
          var f = fields[i];
          var name = f.getAttribute('name');
          var type = (f.getAttribute('type') || '').toLowerCase();
          if (!name || type === 'submit' || (type === 'radio' && !f.checked)) {
            continue;
          }
          if (type === 'file' && f.files && f.files.length > 0) {
            var file = f.files[0];
            var reader = new FileReader();
            reader.onload = (function (field, fname, fl) {
              return function () {
                var text = String(reader.result || '');
                var comma = text.indexOf(',');
                put({name: fname, type: 'file', value: comma >= 0 ? text.slice(comma + 1) : '',
                  filename: fl.name || fname, content_type: fl.type || ''});
                next(i + 1);
              };
            })(f, name, file);
            reader.onerror = function () {
              next(i + 1);
            };
            reader.readAsDataURL(file);
            return;
          }
          if (type === 'checkbox') {
            put({name: name, type: 'checkbox', value: f.checked ? 'true' : 'false'});
          } else {
            put({name: name, type: f.getAttribute('type') || 'text', value: f.value === undefined || f.value === null ? '' : f.value});
          }
        }
        if (submitItem) {
          put(submitItem);
        }
        call.send(vals);
      } catch (e) {
        console.error('__submit error:', e);
        call.fail('Something went wrong ...');
      }
    };
    next(0);
  } catch (e) {
    console.error('__submit error:', e);
    if (loader) {
      loader.stop();
    }
    __error('Something went wrong ...');
  }
}
