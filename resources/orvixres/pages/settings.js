/* The settings page's own script (resource JS 1113): sub-pages, form checks, the direction
   switch and the functions the settings dialog calls. The contract is at the top of the page. */
(function () {
    'use strict';

    var O = window.Orvix;
    var el = O.el;
    var PAGES = ['conn', 'pass', 'filter', 'switching', 'option'];
    var SUBWINS = ['choose', 'checking', 'success', 'failed', 'disconnecting', 'confirm'];
    var REGIONS = ['pageError', 'pageInfo'];

    var state = {
        page: 'conn',
        props: null,
        loadedPassword: null, // the account's password as the dialog wrote it
        offline: false,
        vtype: 0, // direction in use, as the dialog wrote it
        subwin: 'choose'
    };
    var direction = O.directionChoice(); // chosen on "switching"

    // ---- Form checks ----------------------------------------------------------------------

    function required(key) {
        return function (value) {
            return value === '' ? key : null;
        };
    }
    function proxyOn() {
        return el('conn_type').selectedIndex === 1;
    }
    // The rule sets by what they check: a sub-page's fields, or the address alone (the mail
    // requests).
    var forms = O.forms({
        email: [{ id: 'email', check: O.emailCheck }],
        conn: [
            { id: 'email', check: O.emailCheck },
            // The stored password stands as it is; a new one must be one the provider takes.
            { id: 'password',
              check: function (v) {
                  return O.isPassword(v) || (v !== '' && v === state.loadedPassword)
                      ? null : 'err_password_len';
              } },
            { id: 'password_confirm', check: O.sameAs('password', 'err_password_match') }
        ],
        pass: [
            { id: 'curpass', check: required('err_curpass') },
            { id: 'newpass', check: O.passwordCheck },
            { id: 'newpass_confirm', check: O.sameAs('newpass', 'err_password_match') }
        ],
        filter: [{ id: 'filteringlevel',
                   check: function (v) { return /^[0-3]$/.test(v) ? null : 'err_level'; } }],
        option: [
            { id: 'proxy_host',
              check: function (v) { return !proxyOn() || O.isHost(v) ? null : 'err_host'; } },
            { id: 'proxy_port',
              check: function (v) { return !proxyOn() || O.isPort(v) ? null : 'err_port'; } },
            { id: 'proxy_user',
              check: function (v) {
                  return !proxyOn() || !el('proxy_authrequired').checked || v !== ''
                      ? null : 'err_proxy_user';
              } }
        ],
        switching: direction.rules
    }, 'pageError');

    function judgeShownPage() {
        return forms.judge(state.page, false);
    }

    // ---- Sub-pages ------------------------------------------------------------------------

    function showPage(name, focusTab) {
        if (PAGES.indexOf(name) < 0)
            name = 'conn';
        if (name !== state.page) {
            O.announce('pageError', null);
            O.announce('pageInfo', null);
        }
        state.page = name;
        PAGES.forEach(function (page) {
            var tab = el('tab_' + page);
            O.show('page_' + page, page === name);
            tab.setAttribute('aria-selected', page === name ? 'true' : 'false');
            tab.tabIndex = page === name ? 0 : -1;
        });
        O.setValue('current_page', name);
        // The switch has buttons of its own; Save belongs to the other sub-pages.
        O.show('btnSave', name !== 'switching');
        judgeShownPage();
        // The keyboard stays on the tabs when the sub-page changed under it.
        var focused = document.activeElement;
        if (focusTab || (focused && focused.getAttribute('role') === 'tab' &&
                         focused.id !== 'tab_' + name))
            el('tab_' + name).focus();
    }

    el('tab_conn').parentElement.addEventListener('click', function (event) {
        var tab = event.target.closest('[role="tab"]');
        if (tab)
            showPage(tab.getAttribute('data-page'), false);
    });
    el('tab_conn').parentElement.addEventListener('keydown', function (event) {
        var at = PAGES.indexOf(state.page), to = null;
        if (event.key === 'ArrowRight')
            to = (at + 1) % PAGES.length;
        else if (event.key === 'ArrowLeft')
            to = (at + PAGES.length - 1) % PAGES.length;
        else if (event.key === 'Home')
            to = 0;
        else if (event.key === 'End')
            to = PAGES.length - 1;
        if (to === null)
            return;
        event.preventDefault();
        showPage(PAGES[to], true);
    });

    // ---- Values shown ---------------------------------------------------------------------

    function directionName(v) {
        return O.t(v === 1 ? 'ipv6' : 'ipv4');
    }

    function renderConnected() {
        var chip = el('connState');
        var value = O.value('connected');
        chip.classList.toggle('on', value === 'connected');
        if (value === 'connected' || value === 'disconnected') {
            chip.textContent = O.t(value === 'connected' ? 'conn_connected' : 'conn_disconnected');
            chip.classList.remove('hidden');
        } else {
            chip.textContent = '';
            chip.classList.add('hidden');
        }
    }

    function levelOf(props) {
        if (!props)
            return null;
        var level = props.filteringlevel;
        if (typeof level === 'string' && /^[0-3]$/.test(level))
            return Number(level);
        return typeof level === 'number' && level >= 0 && level <= 3 && level % 1 === 0 ? level
                                                                                       : null;
    }

    function renderProperties(adoptLevel) {
        var props = O.parseLiteral(O.value('properties'));
        state.props = props && typeof props === 'object' && !Array.isArray(props) ? props : null;
        var status = state.props && typeof state.props.status === 'string' ? state.props.status
                                                                          : '';
        if (state.offline)
            status = 'offline';
        var text;
        if (status === 'online') {
            text = O.t('status_online');
            if (state.props && state.props.confirmed === false)
                text += ' / ' + O.t('status_unconfirmed');
        } else if (status === 'offline') {
            text = O.t('status_offline');
        } else {
            text = status || '-';
        }
        el('propStatus').textContent = text;
        var email = state.props && typeof state.props.email === 'string' ? state.props.email : '';
        el('propEmail').textContent = email || O.value('email') || '-';

        var level = levelOf(state.props);
        if (adoptLevel && level !== null)
            el('filteringlevel').value = String(level);
        el('filterCurrent').textContent =
            level === null ? O.t('filter_unknown')
                           : O.t('filter_current', { level: O.t('level_' + level) });
    }

    function renderSwitching() {
        el('switchCurrent').textContent = O.t('switching_current', { v: directionName(state.vtype) });
        var chosen = direction.value === null ? state.vtype : direction.value;
        el('swSuccessText').textContent = O.t('sw_success', { v: directionName(chosen) });
        el('swFailedText').textContent = O.t('sw_failed', { v: directionName(chosen) });
        el('swConfirmText').textContent = O.t('sw_confirm', { v: directionName(chosen) });
    }

    // `moveFocus`: the keyboard goes on where the user acts next (a step the user waited for);
    // otherwise only when the focus was in what went out of sight.
    function showSubwin(name, moveFocus) {
        state.subwin = name;
        SUBWINS.forEach(function (subwin) {
            O.show('subwin_' + subwin, subwin === name);
        });
        renderSwitching();
        var next = { choose: direction.radio(),
                     checking: 'swCheckingText', success: 'btnSwitchDirection', failed: 'swRetry',
                     disconnecting: 'swDisconnectingText', confirm: 'btnSwitchFinished' }[name];
        O.focusIfLost(next, moveFocus);
    }

    function updateProxy() {
        var on = proxyOn();
        var auth = on && el('proxy_authrequired').checked;
        ['proxy_host', 'proxy_port', 'proxy_authrequired'].forEach(function (id) {
            el(id).disabled = !on;
        });
        ['proxy_user', 'proxy_pass'].forEach(function (id) {
            el(id).disabled = !auth;
        });
    }

    function applyLanguage() {
        O.applyLanguage(O.value('lang'));
        renderConnected();
        renderProperties(false);
        renderSwitching();
        O.reannounce(REGIONS);
    }

    // The dialog wrote its values (once the document loaded; again whenever it writes).
    function onDialogWrite(changed, first) {
        if (first || changed.lang)
            applyLanguage();
        if (first)
            state.loadedPassword = O.value('password');
        if (first || changed.connected)
            renderConnected();
        if (first || changed.vtype) {
            state.vtype = O.value('vtype').trim() === '1' ? 1 : 0;
            if (first)
                direction.set(state.vtype);
        }
        O.keepInteger('vtype', state.vtype);
        O.setValue('vtype_tobe', direction.value === null ? 0 : direction.value);
        // The level the account has, unless the user picked one already.
        if (first || changed.properties)
            renderProperties(true);
        if (el('filteringlevel').selectedIndex < 0)
            el('filteringlevel').selectedIndex = 0;
        renderSwitching();
        showPage(first ? O.value('current_page') : state.page, false);
        updateProxy();
        judgeShownPage();
    }

    // ---- The user's actions ---------------------------------------------------------------

    document.addEventListener('change', function (event) {
        var id = event.target.id;
        direction.changed(id);
        if (id === 'conn_type' || id === 'proxy_authrequired')
            updateProxy();
        judgeShownPage();
    });
    document.addEventListener('input', function () {
        judgeShownPage();
    });

    O.onButtonClick(function (id) {
        switch (id) {
        case 'btnSave':
            O.announce('pageInfo', null);
            forms.judge(state.page, true);
            break;
        case 'btnConfirmPass':
        case 'btnResendAuth':
            O.announce('pageInfo', null);
            forms.judge('email', true);
            break;
        case 'btnSwitchDirection2':
            if (forms.judge('switching', true))
                showSubwin('checking', true);
            break;
        case 'btnSwitchFinished':
            O.setValue('vtype', direction.value === null ? state.vtype : direction.value);
            break;
        case 'swBackFromSuccess':
        case 'swRetry':
            showSubwin('choose', true);
            break;
        }
    });

    // ---- Functions the dialog calls -------------------------------------------------------

    // The password change was accepted for `userId`.
    window.refreshForm = function (userId) {
        O.record('refreshForm', arguments);
        var password = O.value('newpass');
        el('email').value = String(userId === undefined ? O.value('email') : userId);
        if (password !== '') {
            el('password').value = password;
            el('password_confirm').value = password;
        }
        ['curpass', 'newpass', 'newpass_confirm'].forEach(function (id) {
            el(id).value = '';
            O.fieldError(id, null);
        });
        forms.forget('pass');
        O.announce('pageError', null);
        O.announce('pageInfo', 'pass_done', { user: el('email').value });
        renderProperties(false);
        judgeShownPage();
    };

    // The provider's server cannot be reached ("on"), or can again.
    window.goOffline = function (mode) {
        O.record('goOffline', arguments);
        state.offline = String(mode) === 'on';
        O.show('offline', state.offline);
        if (state.offline)
            O.announce('pageInfo', null);
        renderProperties(false);
    };

    // A step of the direction switch.
    window.showSubWin = function (which) {
        O.record('showSubWin', arguments);
        which = String(which);
        if (['success', 'failed', 'disconnecting', 'confirm'].indexOf(which) < 0)
            return;
        if (which === 'confirm')
            O.setValue('vtype', direction.value === null ? state.vtype : direction.value);
        showPage('switching', false);
        showSubwin(which, true);
    };

    // The control server did not answer.
    window.failConn = function () {
        O.record('failConn', arguments);
        showPage('switching', false);
        showSubwin('failed', true);
    };

    // The provider refused the account.
    window.displayError = function (kind, account) {
        O.record('displayError', arguments);
        O.accountError('pageError', 'pageInfo', kind, account);
    };

    // The page as it stands before the dialog's values arrive.
    applyLanguage();
    showPage('conn', false);
    showSubwin('choose', false);
    updateProxy();
    O.watchDialogWrites(['current_page', 'properties', 'connected', 'vtype', 'vtype_tobe', 'lang',
                         'form_valid', 'dispmode'],
                        onDialogWrite);
})();
