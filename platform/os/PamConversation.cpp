/*
 * Answers the prompts of a PAM conversation from an account and password the caller already holds,
 * and wipes such secrets once they are done with. AnswerPam checks the whole batch of messages
 * before it allocates, so a refused batch leaves nothing to free. The responses it hands back are
 * malloc memory that PAM's side frees, while the PamAnswers stay the caller's and must live as
 * long as the conversation.
 */
#include "PamConversation.h"

#include <cstdlib>
#include <cstring>

namespace rid {

namespace {

void freeResponses(pam_response* responses, int count)
{
    for (int i = 0; i < count; ++i) {
        if (char* r = responses[i].resp) {
            explicit_bzero(r, std::strlen(r));
            std::free(r);
        }
    }
    std::free(responses);
}

} // namespace

int AnswerPam(int count, const pam_message** messages, pam_response** resp, void* data)
{
    if (count <= 0 || count > PAM_MAX_NUM_MSG || !messages || !data)
        return PAM_CONV_ERR;
    const auto& answers = *static_cast<const PamAnswers*>(data);

    bool prompts = false;
    for (int i = 0; i < count; ++i) {
        if (!messages[i])
            return PAM_CONV_ERR;
        const int style = messages[i]->msg_style;
        if (style == PAM_PROMPT_ECHO_OFF || style == PAM_PROMPT_ECHO_ON)
            prompts = true;
        else if (style != PAM_TEXT_INFO && style != PAM_ERROR_MSG)
            return PAM_CONV_ERR;
    }
    if (!resp)
        return prompts ? PAM_CONV_ERR : PAM_SUCCESS;
    *resp = nullptr;

    // calloc leaves each resp null: that is the reply a text message gets, and it lets
    // freeResponses walk a half-filled array.
    auto* responses = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!responses)
        return PAM_BUF_ERR;
    for (int i = 0; i < count; ++i) {
        const int style = messages[i]->msg_style;
        const QByteArray* answer = style == PAM_PROMPT_ECHO_OFF  ? answers.password
                                   : style == PAM_PROMPT_ECHO_ON ? answers.account
                                                                 : nullptr;
        if (answer && !(responses[i].resp = strndup(answer->constData(), size_t(answer->size())))) {
            freeResponses(responses, count);
            return PAM_BUF_ERR;
        }
    }
    *resp = responses;
    return PAM_SUCCESS;
}

void WipeSecret(QByteArray& secret)
{
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()));
    secret.clear();
}

void WipeSecret(QString& secret)
{
    // The size counts UTF-16 units, so 8 of them are 16 bytes to wipe.
    if (!secret.isEmpty())
        explicit_bzero(secret.data(), size_t(secret.size()) * sizeof(QChar));
    secret.clear();
}

} // namespace rid
