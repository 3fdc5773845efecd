/*
 * Chooses how each run of a bound statement is sent, keyed by its SQL, a zero byte and the bytes
 * of its type Oids: Next counts runs and offers a name on the second run, and Prepared keeps that
 * name only once the server has accepted it.
 */
#include "pqdriver/StatementCache.h"

StatementCache::Step StatementCache::Next(const QByteArray& sql, const std::vector<::Oid>& types)
{
    Step step;
    step.key = sql;
    step.key.append('\0').append(reinterpret_cast<const char*>(types.data()),
                                 static_cast<qsizetype>(types.size() * sizeof(::Oid)));
    if (statements_.size() >= MaxKnown && !statements_.count(step.key))
        return step;
    Statement& statement = statements_[step.key];
    if (!statement.name.isEmpty()) {
        step.kind = Step::Prepared;
        step.name = statement.name;
    } else if (++statement.runs >= 2 && named_ < MaxNamed) {
        step.kind = Step::Prepare;
        // Names count from named_ + 1, so after a failed preparation the same name is offered
        // again.
        step.name = "kelvo_" + QByteArray::number(named_ + 1);
    }
    return step;
}

void StatementCache::Prepared(const Step& step)
{
    const auto found = statements_.find(step.key);
    if (step.kind != Step::Prepare || found == statements_.end() || !found->second.name.isEmpty())
        return;
    found->second.name = step.name;
    ++named_;
}

void StatementCache::Clear()
{
    statements_.clear();
    named_ = 0;
}
