/*
 * A table of libpq's entry points held as function pointers, each typed from libpq-fe.h's own
 * declaration, so a call through the table is checked like a direct call. One macro list names
 * every function once. It expands here into the members and in LibPq.cpp into the lookups, so
 * adding a function to the list adds both its member and its lookup. Any function the library
 * lacks leaves its member null and sets error, so callers must check error before calling through
 * the table.
 */
#pragma once

#include <QString>
#include <libpq-fe.h>

// libpq, loaded when a server is first used rather than linked: it and the dozens of libraries it needs would
// otherwise be loaded and bound at every start-up, for a server that most desks never use.
struct LibPq
{
// F is applied to each name in turn. Each name must be declared in libpq-fe.h, because its
// member's type comes from that declaration. It must also be exported by the loaded library under
// exactly that name; otherwise its pointer stays null and error names the failure. The lookup in
// LibPq.cpp runs over this same list, so every member here is looked up there.
#define KELVO_LIBPQ_FUNCTIONS(F)                                                                                       \
    F(PQconninfoParse)                                                                                                 \
    F(PQconninfoFree)                                                                                                  \
    F(PQfreemem)                                                                                                       \
    F(PQconnectdbParams)                                                                                               \
    F(PQfinish)                                                                                                        \
    F(PQstatus)                                                                                                        \
    F(PQtransactionStatus)                                                                                             \
    F(PQerrorMessage)                                                                                                  \
    F(PQsetNoticeProcessor)                                                                                            \
    F(PQexec)                                                                                                          \
    F(PQexecParams)                                                                                                    \
    F(PQresultStatus)                                                                                                  \
    F(PQresultErrorMessage)                                                                                            \
    F(PQresultErrorField)                                                                                              \
    F(PQclear)                                                                                                         \
    F(PQntuples)                                                                                                       \
    F(PQnfields)                                                                                                       \
    F(PQfname)                                                                                                         \
    F(PQftype)                                                                                                         \
    F(PQgetvalue)                                                                                                      \
    F(PQgetlength)                                                                                                     \
    F(PQgetisnull)                                                                                                     \
    F(PQcmdStatus)                                                                                                     \
    F(PQcmdTuples)                                                                                                     \
    F(PQunescapeBytea)                                                                                                 \
    F(PQexecPrepared)                                                                                                  \
    F(PQenterPipelineMode)                                                                                             \
    F(PQexitPipelineMode)                                                                                              \
    F(PQpipelineSync)                                                                                                  \
    F(PQsendPrepare)                                                                                                   \
    F(PQsendQueryPrepared)                                                                                             \
    F(PQgetResult)                                                                                                     \
    F(PQsendQuery)                                                                                                     \
    F(PQsendQueryParams)                                                                                               \
    F(PQconsumeInput)                                                                                                  \
    F(PQisBusy)                                                                                                        \
    F(PQsocket)                                                                                                        \
    F(PQpingParams)                                                                                                    \
    F(PQparameterStatus)                                                                                               \
    F(PQfformat)

// Each name becomes a member pointer of the same name, null until the constructor finds it. The ::
// in decltype is needed: inside the struct a bare name would mean the member being declared, not
// libpq's function.
#define KELVO_LIBPQ_MEMBER(name) decltype(&::name) name = nullptr;
    // The members are declared in the list's order. Calling one of them reads like calling libpq
    // itself, for example Get().PQstatus(conn).
    KELVO_LIBPQ_FUNCTIONS(KELVO_LIBPQ_MEMBER)
#undef KELVO_LIBPQ_MEMBER

    // Empty when every function was found.
    QString error;

    // Loaded once and kept: QLibrary unloads only when asked.
    static const LibPq& Get();

private:
    // Private, so the static instance in Get is the only one. Each construction loads the library
    // and looks up every name again.
    LibPq();
};
