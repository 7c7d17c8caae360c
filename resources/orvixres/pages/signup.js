/* The sign-up page's own script (resource JS 1114): the wizard's screens, form checks and the
   functions the dialog calls. The contract is at the top of the page. */
(function () {
    'use strict';

    var O = window.Orvix;
    var el = O.el;
    var SCREENS = ['direction', '1', '3', '4'];
    var REGIONS = ['wizError', 'wizInfo'];

    var state = {
        screen: 'direction',
        checking: false
    };
    var direction = O.directionChoice();

    var forms = O.forms({
        direction: direction.rules,
        account: [
            { id: 'email', check: O.emailCheck },
            { id: 'password', check: O.passwordCheck },
            { id: 'password_confirm', check: O.sameAs('password', 'err_password_match') }
        ],
        email: [{ id: 'email', check: O.emailCheck }]
    }, 'wizError');
    // The checks of what the screen asks for, judged while the user types.
    var SCREEN_RULES = { direction: 'direction', '1': 'account', '3': 'email', '4': 'email' };

    function judgeScreen() {
        return forms.judge(SCREEN_RULES[state.screen], false);
    }

    function renderTexts() {
        var email = O.value('email');
        el('doneText').textContent = O.t('done_text', { email: email });
        el('pendingText').textContent = O.t('pending_text', { email: email });
        el('wizInfo').classList.toggle('busy', state.checking);
    }

    function showScreen(name, focus) {
        if (SCREENS.indexOf(name) < 0)
            return;
        if (name !== state.screen) {
            O.announce('wizError', null);
            O.announce('wizInfo', null);
            state.checking = false;
        }
        state.screen = name;
        SCREENS.forEach(function (screen) {
            O.show('screen_' + screen, screen === name);
        });
        var finished = name === '3' || name === '4';
        O.show('btnCancel', !finished);
        O.show('btnClose', finished);
        var step = name === 'direction' ? 'stepDirection' : name === '1' ? 'stepAccount' : 'stepDone';
        ['stepDirection', 'stepAccount', 'stepDone'].forEach(function (id) {
            if (id === step)
                el(id).setAttribute('aria-current', 'step');
            else
                el(id).removeAttribute('aria-current');
        });
        renderTexts();
        judgeScreen();
        if (focus) {
            var target = { direction: direction.radio(), '1': 'email',
                           '3': 'btnClose', '4': 'btnClose' }[name];
            el(target).focus();
        }
    }

    function applyLanguage() {
        O.applyLanguage(O.value('lang'));
        renderTexts();
        O.reannounce(REGIONS);
    }

    function onDialogWrite(changed, first) {
        if (first || changed.lang)
            applyLanguage();
        // The choice on the first screen is what "vtype_tobe" says.
        O.setValue('vtype_tobe', direction.value === null ? 0 : direction.value);
        if (first)
            showScreen(O.value('dispmode') === 'signup' ? 'direction' : '1', false);
        renderTexts();
        judgeScreen();
    }

    document.addEventListener('change', function (event) {
        if (direction.changed(event.target.id))
            O.announce('wizError', null);
        judgeScreen();
    });
    document.addEventListener('input', function () {
        judgeScreen();
    });

    O.onButtonClick(function (id) {
        switch (id) {
        case 'btnSelDirection':
            O.announce('wizError', null);
            if (forms.judge('direction', true)) {
                state.checking = true;
                O.announce('wizInfo', 'sw_checking');
                renderTexts();
            }
            break;
        case 'btnReqConfirm':
        case 'btnCreateAccount':
            O.announce('wizInfo', null);
            forms.judge('account', true);
            break;
        case 'btnConfirmPass':
        case 'btnResendAuth':
            O.announce('wizInfo', null);
            forms.judge('email', true);
            break;
        case 'wizBack':
            showScreen('direction', true);
            break;
        }
    });

    // ---- Functions the dialog calls -------------------------------------------------------

    window.wizardStep = function (step) {
        O.record('wizardStep', arguments);
        step = String(step);
        if (SCREENS.indexOf(step) < 0 || step === 'direction')
            return;
        showScreen(step, true);
    };

    window.failConn = function () {
        O.record('failConn', arguments);
        showScreen('direction', false);
        state.checking = false;
        O.announce('wizInfo', null);
        O.announce('wizError', 'fail_conn', { v: O.t(direction.value === 1 ? 'ipv6' : 'ipv4') });
        renderTexts();
        O.focusIfLost(direction.radio(), false);
    };

    window.displayError = function (kind, account) {
        O.record('displayError', arguments);
        showScreen('1', false);
        O.accountError('wizError', 'wizInfo', kind, account);
    };

    window.goOffline = function (mode) {
        O.record('goOffline', arguments);
        O.show('offline', String(mode) === 'on');
    };

    applyLanguage();
    showScreen('direction', false);
    O.watchDialogWrites(['vtype_tobe', 'lang', 'form_valid', 'dispmode'], onDialogWrite);
})();
