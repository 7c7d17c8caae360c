/* The shared script of the client's own pages (settings 1101, sign-up 1102), resource JS 1110
   of the language resource library, linked relatively as "JS/1110".

   How the dialog reaches a page: it writes the bound values into the elements (no events fire)
   once the document has loaded, reads them back when a mapped element was clicked, and calls
   the page's global functions by name with string arguments. The values the page reacts to sit
   in hidden inputs, whose value is their "value" attribute: a MutationObserver sees every write
   of the dialog there, and the page then brings everything derived from the values (texts in
   the chosen language, enabled fields, the form check) up to date.

   Everything that reaches the page from outside (the account properties from the provider's
   server, texts passed to functions) is shown as text, never as markup or code. */
(function () {
    'use strict';

    var Orvix = {};
    window.Orvix = Orvix;

    // Every call of a page function, for whoever drives the page to read back.
    window.__orvixCalls = window.__orvixCalls || [];
    Orvix.record = function (name, args) {
        window.__orvixCalls.push({ name: name, args: Array.prototype.slice.call(args) });
    };

    Orvix.el = function (id) {
        return document.getElementById(id);
    };

    // ---- Language -------------------------------------------------------------------------

    // The dialog's language codes ("ja", "zh-cn", "zh-hk", "en") to the page's text tables.
    // Before the dialog has written one, the page speaks the language of the library it came
    // from.
    Orvix.tableOf = function (code) {
        code = String(code || '').toLowerCase();
        if (code === '')
            return window.OrvixLibraryLanguage || 'ja';
        if (code === 'ja')
            return 'ja';
        if (code === 'zh-cn' || code === 'zh-hk' || code === 'zh')
            return 'zh';
        return 'en';
    };

    var current = { table: null, code: '' };

    Orvix.t = function (key, params) {
        var tables = window.OrvixTexts || {};
        var table = tables[current.table || Orvix.tableOf('')] || {};
        var text = table[key];
        if (text === undefined)
            text = (tables.en || {})[key];
        if (text === undefined)
            text = key;
        if (params) {
            text = text.replace(/\{(\w+)\}/g, function (whole, name) {
                return Object.prototype.hasOwnProperty.call(params, name) ? String(params[name])
                                                                          : whole;
            });
        }
        return text;
    };

    // Puts the texts of `code`'s language into every element that names a text key:
    // data-t (content), data-t-label (aria-label), data-t-title (title).
    Orvix.applyLanguage = function (code) {
        current.code = String(code || '');
        current.table = Orvix.tableOf(code);
        var htmlLang = { ja: 'ja', zh: 'zh-CN', en: 'en' }[current.table];
        if (current.code.toLowerCase() === 'zh-hk')
            htmlLang = 'zh-HK';
        document.documentElement.lang = htmlLang;
        Array.prototype.forEach.call(document.querySelectorAll('[data-t]'), function (node) {
            node.textContent = Orvix.t(node.getAttribute('data-t'));
        });
        Array.prototype.forEach.call(document.querySelectorAll('[data-t-label]'), function (node) {
            node.setAttribute('aria-label', Orvix.t(node.getAttribute('data-t-label')));
        });
        Array.prototype.forEach.call(document.querySelectorAll('[data-t-title]'), function (node) {
            node.setAttribute('title', Orvix.t(node.getAttribute('data-t-title')));
        });
        var title = document.querySelector('title[data-t]');
        if (title)
            document.title = title.textContent;
    };
    Orvix.language = function () {
        return current.table || Orvix.tableOf('');
    };

    // ---- Values the dialog writes ---------------------------------------------------------

    var watched = { observer: null, onWrite: null };

    // `ids`: hidden inputs the dialog writes; `onWrite(changedIds, first)` runs once per write of
    // the dialog (all of one exchange together), `first` for the first. From then on the body
    // carries data-values="written".
    Orvix.watchDialogWrites = function (ids, onWrite) {
        var written = false;
        watched.onWrite = onWrite;
        watched.observer = new MutationObserver(function (records) {
            var changed = {};
            records.forEach(function (record) {
                if (record.target.id)
                    changed[record.target.id] = true;
            });
            var first = !written;
            written = true;
            document.body.setAttribute('data-values', 'written');
            watched.onWrite(changed, first);
        });
        ids.forEach(function (id) {
            var node = Orvix.el(id);
            if (node)
                watched.observer.observe(node, { attributes: true, attributeFilter: ['value'] });
        });
    };

    // Sets a hidden value from the page's own logic: not taken for a write of the dialog.
    Orvix.setValue = function (id, value) {
        var node = Orvix.el(id);
        if (!node || node.value === String(value))
            return;
        node.value = String(value);
        if (watched.observer)
            watched.observer.takeRecords();
    };
    Orvix.value = function (id) {
        var node = Orvix.el(id);
        return node ? String(node.value) : '';
    };

    // An integer value as the dialog reads it: keeps it a decimal integer, `fallback` if not.
    Orvix.keepInteger = function (id, fallback) {
        if (!/^[ \t]*(0|-?[1-9][0-9]*)[ \t]*$/.test(Orvix.value(id)))
            Orvix.setValue(id, String(fallback));
    };

    // ---- The account properties -----------------------------------------------------------

    // Reads a script object literal or JSON text ({status:'offline'}, {"email":"a@b",...}):
    // keys bare or quoted, strings in single or double quotes, numbers, true, false, null,
    // nested objects and arrays. Nothing is evaluated; anything else gives null.
    Orvix.parseLiteral = function (text) {
        var s = String(text), i = 0, depth = 0;
        function fail() {
            throw new SyntaxError('not a literal');
        }
        function blanks() {
            while (i < s.length && /\s/.test(s.charAt(i)))
                ++i;
        }
        function word() {
            var match = /^[A-Za-z_$][\w$]*/.exec(s.slice(i, i + 256));
            if (!match)
                return null;
            i += match[0].length;
            return match[0];
        }
        function string() {
            var quote = s.charAt(i++), out = '';
            while (i < s.length && s.charAt(i) !== quote) {
                var c = s.charAt(i++);
                if (c !== '\\') {
                    out += c;
                    continue;
                }
                var e = s.charAt(i++);
                if (e === 'u') {
                    var hex = s.substr(i, 4);
                    if (!/^[0-9a-fA-F]{4}$/.test(hex))
                        fail();
                    out += String.fromCharCode(parseInt(hex, 16));
                    i += 4;
                } else if (e === '') {
                    fail();
                } else {
                    out += { n: '\n', t: '\t', r: '\r', b: '\b', f: '\f' }[e] || e;
                }
            }
            if (s.charAt(i) !== quote)
                fail();
            ++i;
            return out;
        }
        function value() {
            blanks();
            var c = s.charAt(i);
            if (c === '{' || c === '[') {
                if (++depth > 32)
                    fail();
                var result = c === '{' ? object() : array();
                --depth;
                return result;
            }
            if (c === '"' || c === "'")
                return string();
            var number = /^-?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/.exec(s.slice(i, i + 64));
            if (number) {
                i += number[0].length;
                return Number(number[0]);
            }
            var w = word();
            if (w === 'true')
                return true;
            if (w === 'false')
                return false;
            if (w === 'null')
                return null;
            return fail();
        }
        // After an opening bracket: true when `close` follows at once (it is empty).
        function empty(close) {
            ++i;
            blanks();
            if (s.charAt(i) !== close)
                return false;
            ++i;
            return true;
        }
        // After a member: true when a comma says another follows, false at `close`.
        function more(close) {
            blanks();
            var c = s.charAt(i++);
            if (c === close)
                return false;
            if (c !== ',')
                fail();
            return true;
        }
        function object() {
            var out = Object.create(null);
            if (empty('}'))
                return out;
            do {
                blanks();
                var c = s.charAt(i);
                var key = c === '"' || c === "'" ? string() : word();
                if (key === null)
                    fail();
                blanks();
                if (s.charAt(i++) !== ':')
                    fail();
                out[key] = value();
            } while (more('}'));
            return out;
        }
        function array() {
            var out = [];
            if (empty(']'))
                return out;
            do {
                out.push(value());
            } while (more(']'));
            return out;
        }
        try {
            var result = value();
            blanks();
            return i === s.length ? result : null;
        } catch (e) {
            return null;
        }
    };

    // ---- Form checks ----------------------------------------------------------------------

    // The provider takes an address with a local part and a domain, and passwords of 6 to 64
    // characters.
    Orvix.isEmail = function (text) {
        return /^[^\s@]+@[^\s@]+$/.test(text) && text.length <= 254;
    };
    Orvix.isPassword = function (text) {
        return text.length >= 6 && text.length <= 64;
    };
    Orvix.isPort = function (text) {
        return /^[0-9]{1,5}$/.test(text) && Number(text) >= 1 && Number(text) <= 65535;
    };
    Orvix.isHost = function (text) {
        return /^[A-Za-z0-9._\-:\[\]]{1,255}$/.test(text);
    };

    // Marks the field with the text of `key` (or clears it for null): the text sits in the
    // element "<id>_err", which the field names as its description.
    Orvix.fieldError = function (id, key) {
        var field = Orvix.el(id), note = Orvix.el(id + '_err');
        if (!field)
            return;
        if (key) {
            field.setAttribute('aria-invalid', 'true');
            if (note) {
                note.setAttribute('data-t', key);
                note.textContent = Orvix.t(key);
            }
        } else {
            field.removeAttribute('aria-invalid');
            if (note) {
                note.removeAttribute('data-t');
                note.textContent = '';
            }
        }
    };

    // Runs `rules` ([{id, check: function (value) -> error key or null}]). `show`: mark the
    // fields (and focus the first wrong one when `focus`); otherwise only judge. True when
    // every field passed.
    Orvix.check = function (rules, show, focus) {
        var first = null;
        rules.forEach(function (rule) {
            var field = Orvix.el(rule.id);
            var error = field ? rule.check(String(field.value), field) : null;
            if (show)
                Orvix.fieldError(rule.id, error);
            if (error && !first)
                first = field;
        });
        if (show && focus && first)
            first.focus();
        return first === null;
    };

    // Checks for a rule: each takes the field's value and gives an error key or null.
    Orvix.emailCheck = function (value) {
        return Orvix.isEmail(value) ? null : 'err_email';
    };
    Orvix.passwordCheck = function (value) {
        return Orvix.isPassword(value) ? null : 'err_password_len';
    };
    Orvix.sameAs = function (id, key) {
        return function (value) {
            return value === Orvix.value(id) ? null : key;
        };
    };

    // A page's rule sets by name. `judge(name, show)` puts the verdict into "form_valid"; with
    // `show` it also marks the mistakes, focuses the first and tells the user in the live
    // region `errorRegion`. Mistakes once on show follow the typing until the set passes or
    // `forget(name)` takes them off.
    Orvix.forms = function (rules, errorRegion) {
        var shown = {};
        return {
            judge: function (name, show) {
                var ok = Orvix.check(rules[name], show || !!shown[name], show);
                Orvix.setValue('form_valid', ok ? 1 : 0);
                if (show) {
                    shown[name] = !ok;
                    Orvix.announce(errorRegion, ok ? null : 'err_form');
                }
                return ok;
            },
            forget: function (name) {
                shown[name] = false;
            }
        };
    };

    // ---- The direction choice -------------------------------------------------------------

    // The radio buttons "dir_v4" (0) and "dir_v6" (1) in the field set "directionChoice"; the
    // chosen direction goes to the dialog in "vtype_tobe". `value` is null until one is chosen.
    Orvix.directionChoice = function () {
        var choice = { value: null };
        choice.radio = function () {
            return choice.value === 1 ? 'dir_v6' : 'dir_v4';
        };
        choice.set = function (v) {
            choice.value = v;
            Orvix.el(choice.radio()).checked = true;
            Orvix.setValue('vtype_tobe', v);
            Orvix.fieldError('directionChoice', null);
        };
        // A change of the element `id`: true when it was one of the radio buttons.
        choice.changed = function (id) {
            if (id !== 'dir_v4' && id !== 'dir_v6')
                return false;
            choice.set(id === 'dir_v6' ? 1 : 0);
            return true;
        };
        choice.rules = [{ id: 'directionChoice',
                          check: function () { return choice.value === null ? 'err_direction' : null; } }];
        return choice;
    };

    // Shows a text in a live region (role alert or status); null empties it.
    Orvix.announce = function (id, key, params) {
        var region = Orvix.el(id);
        if (!region)
            return;
        if (!key) {
            region.textContent = '';
            region.removeAttribute('data-key');
            region.classList.add('hidden');
            return;
        }
        region.setAttribute('data-key', key);
        region.setAttribute('data-params', JSON.stringify(params || {}));
        region.textContent = Orvix.t(key, params);
        region.classList.remove('hidden');
    };
    // Live regions keep their text in the language shown.
    Orvix.reannounce = function (ids) {
        ids.forEach(function (id) {
            var region = Orvix.el(id);
            if (region && region.getAttribute('data-key'))
                region.textContent =
                    Orvix.t(region.getAttribute('data-key'),
                            JSON.parse(region.getAttribute('data-params') || '{}'));
        });
    };

    Orvix.show = function (node, visible) {
        if (typeof node === 'string')
            node = Orvix.el(node);
        if (node)
            node.classList.toggle('hidden', !visible);
    };
    // Shown: the element takes room on the page (no hidden ancestor).
    Orvix.isShown = function (node) {
        return !!node && node.getClientRects().length > 0;
    };

    // `handle(id)` for a click on a button (or on what it holds), before the dialog hears of
    // it: the page's checks and values are in place when the dialog reads the page.
    Orvix.onButtonClick = function (handle) {
        document.addEventListener('click', function (event) {
            var button = event.target.closest ? event.target.closest('button') : null;
            if (button)
                handle(button.id);
        });
    };

    // The keyboard goes to `id` when `always`, or when the focus is lost (nowhere, or on what
    // went out of sight).
    Orvix.focusIfLost = function (id, always) {
        var focused = document.activeElement;
        if (always || !focused || focused === document.body || !Orvix.isShown(focused))
            Orvix.el(id).focus();
    };

    // The provider refused the account: "existing_account", or "existing_mac" with the account
    // text (said without it when empty). Shown in `errorRegion`, in place of what `infoRegion`
    // said.
    Orvix.accountError = function (errorRegion, infoRegion, kind, account) {
        kind = String(kind);
        account = account === undefined ? '' : String(account);
        Orvix.announce(infoRegion, null);
        if (kind === 'existing_account')
            Orvix.announce(errorRegion, 'err_existing_account');
        else if (kind === 'existing_mac')
            Orvix.announce(errorRegion, account ? 'err_existing_mac' : 'err_existing_mac_noacct',
                           { account: account });
        else
            Orvix.announce(errorRegion, 'err_generic');
    };

    // Enter in a field presses the default button of the nearest enclosing element that names
    // one (data-default); buttons, links and lists keep Enter for themselves.
    document.addEventListener('keydown', function (event) {
        if (event.key !== 'Enter' || event.defaultPrevented || event.isComposing)
            return;
        var target = event.target;
        if (!target || target.tagName !== 'INPUT')
            return;
        for (var node = target; node && node.nodeType === 1; node = node.parentElement) {
            var id = node.getAttribute('data-default');
            if (!id)
                continue;
            var button = Orvix.el(id);
            if (button && !button.disabled && Orvix.isShown(button)) {
                event.preventDefault();
                button.click();
            }
            return;
        }
    });
    // Forms never navigate: the dialog does the work.
    document.addEventListener('submit', function (event) {
        event.preventDefault();
    });
})();
