'use strict';
// Settings: the account's interview questions. Lists one theme of the library at a time with the
// person's own questions added to it; each can be reworded and hidden, own ones deleted, reworded
// built-in ones restored. Changes are stored at once under /api/account/questions.
{
  let entries = []; // the account's own questions and its edits and hidden marks (server)
  let wired = false;

  function byId(id) {
    return document.getElementById(id);
  }

  function status(message, isError) {
    showStatus(byId('questions-status'), message, isError);
  }

  function questionPath(key) {
    return '/api/account/questions' + (key ? '/' + encodeURIComponent(key) : '');
  }

  function selectedTheme() {
    const themes = interviewCatalog(getLang(), entries);
    return themes.find((theme) => theme.id === byId('questions-theme').value) || themes[0];
  }

  function button(key, className, onClick) {
    const node = el('button', className);
    node.type = 'button';
    node.textContent = t(key);
    node.addEventListener('click', onClick);
    return node;
  }

  // Runs a request that changes the questions, then reloads and redraws them; failures are shown.
  async function change(request, savedMessage, focusKey) {
    try {
      await request();
      entries = await loadInterviewEntries();
      renderQuestions(focusKey);
      if (savedMessage) status(t(savedMessage), false);
    } catch (err) {
      status(err && err.message ? err.message : 'Falha na requisição.', true);
    }
  }

  // Replaces an item's text with a field to reword it; Enter saves, Escape cancels.
  function editQuestion(item, question) {
    const row = el('div', 'question-edit');
    const input = el('input');
    input.type = 'text';
    input.maxLength = 500;
    input.value = question.text;
    input.setAttribute('aria-label', t('settings_question_text_label'));
    const save = () => {
      const text = input.value.trim();
      if (!text) return status(t('settings_question_empty'), true);
      const body = question.own ? { text } : { text: text === question.builtIn ? '' : text };
      return change(() => apiSend('PUT', questionPath(question.key), body), 'settings_question_saved', question.key);
    };
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') { event.preventDefault(); save(); }
      if (event.key === 'Escape') renderQuestions(question.key);
    });
    row.append(input, button('settings_question_save_btn', 'small', save),
      button('settings_question_cancel_btn', 'secondary small', () => renderQuestions(question.key)));
    item.querySelector('.question-actions').replaceWith(row);
    input.focus();
  }

  async function deleteQuestion(question) {
    if ((await Promise.resolve(window.confirm(t('settings_question_delete_confirm')))) !== true) return;
    await change(() => apiSend('DELETE', questionPath(question.key)), '', null);
  }

  function tagsOf(question) {
    const tags = [];
    if (question.own) tags.push('settings_question_own_tag');
    if (question.edited) tags.push('settings_question_edited_tag');
    if (question.hidden) tags.push('settings_question_hidden_tag');
    return tags.map((key) => '<span class="opt-tag">' + escapeHtml(t(key)) + '</span>').join('');
  }

  function questionItem(question) {
    const item = el('li', question.hidden ? 'is-hidden' : '');
    item.dataset.key = question.key;
    const text = item.appendChild(el('p', 'question-text'));
    text.textContent = question.text;
    text.insertAdjacentHTML('beforeend', '<span class="question-tags">' + tagsOf(question) + '</span>');
    const actions = item.appendChild(el('div', 'question-actions'));
    actions.appendChild(button('settings_question_edit_btn', 'secondary small', () => editQuestion(item, question)));
    actions.appendChild(button(question.hidden ? 'settings_question_show_btn' : 'settings_question_hide_btn', 'secondary small',
      () => change(() => apiSend('PUT', questionPath(question.key), { hidden: !question.hidden }), '', question.key)));
    if (question.own) actions.appendChild(button('settings_question_delete_btn', 'danger small', () => deleteQuestion(question)));
    else if (question.edited) {
      actions.appendChild(button('settings_question_reset_btn', 'secondary small',
        () => change(() => apiSend(question.hidden ? 'PUT' : 'DELETE', questionPath(question.key),
          question.hidden ? { text: '' } : undefined), '', question.key)));
    }
    return item;
  }

  // Draws the chosen theme's questions; puts the focus back on the item of `focusKey` if given.
  function renderQuestions(focusKey) {
    const theme = selectedTheme();
    const list = byId('questions-list');
    list.replaceChildren(...(theme ? theme.questions.map(questionItem) : []));
    const item = focusKey ? list.querySelector('li[data-key="' + CSS.escape(focusKey) + '"] button') : null;
    if (item) item.focus();
  }

  async function addQuestion(event) {
    event.preventDefault();
    const input = byId('question-new-text');
    const text = input.value.trim();
    if (!text) return status(t('settings_question_empty'), true);
    await change(async () => {
      await apiSend('POST', questionPath(''), { theme: byId('questions-theme').value, text });
      input.value = '';
    }, 'settings_question_saved', null);
  }

  function fillThemes() {
    byId('questions-theme').replaceChildren(...INTERVIEW_THEMES.map((theme) => {
      const option = document.createElement('option');
      option.value = theme.id;
      option.textContent = interviewThemeTitle(theme.id, getLang());
      return option;
    }));
  }

  // Shows the section for a logged-in person: reads their questions and draws the first theme.
  window.showQuestionSettings = async function showQuestionSettings() {
    if (!wired) {
      wired = true;
      fillThemes();
      byId('questions-theme').addEventListener('change', () => renderQuestions(null));
      byId('question-form').addEventListener('submit', addQuestion);
    }
    entries = await loadInterviewEntries();
    renderQuestions(null);
  };
}
