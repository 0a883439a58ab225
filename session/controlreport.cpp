#include "session/controlreport.h"

#include "session/messages.h"

namespace tandrel {

static_assert(messages::CONTROL_VERDICTS.size() == size_t(ControlVerdict::Failed) + 1,
              "every verdict has its words");

QString control_verdict_text(ControlVerdict verdict)
{
    return messages::text(messages::CONTROL_VERDICTS.at(size_t(verdict)));
}

} // namespace tandrel
