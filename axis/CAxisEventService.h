// CAxisEventService: the device's SOAP event service, GetEventInstances over gSOAP's generated
// EventBindingProxy, with the digest credentials that one query saves for the next. Owned by one
// CAxisCamera; keeps no gSOAP type in this header.
//
// Threads: Query runs on the thread of the motion set-up (the monitor thread, or a host thread inside a
// probing Connect); one query at a time: a second one that starts while a query is in flight is
// skipped (it answers true at once; the query in flight registers the same topics). Cut and Close run
// on host threads while a query may be in flight: they only shut the query's socket down and leave
// the proxy and the credentials to the query, which deletes and releases them itself. A cut holds
// until Resume (the next Connect). Not copyable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/thread/mutex.hpp>

class CAxisEventService {
public:
    struct Settings {
        std::string endpoint;         // full URL of "/vapix/services"
        std::string certificateFile;  // empty: no TLS client context
        std::string user;             // the device's user name, without a ":oldAPI" suffix
        std::string password;
    };
    // Receives the topic set's children, one literal XML text each, in document order.
    using TopicHandler = std::function<void(const std::vector<std::string>&)>;

    CAxisEventService();
    ~CAxisEventService();
    CAxisEventService(const CAxisEventService&) = delete;
    CAxisEventService& operator=(const CAxisEventService&) = delete;

    // One query, within one limit of 20 s for challenge and answer together; false only when the
    // certificate file could not be loaded (then nothing was sent). onTopics runs on this thread,
    // inside the query, when an answer brought a topic set. Credentials only ever go as Digest.
    bool Query(const Settings& settings, const TopicHandler& onTopics);
    // Makes a query in flight fail at once by shutting its socket down; like any query that fails before
    // an answer, it then keeps no credentials. Until Resume every later query ends at once, sending
    // nothing and leaving the saved credentials as they are.
    void Cut();
    // The close step of the device's last Disconnect: with a query in flight, it is cut and its saved
    // credentials are released when it ends; without one nothing happens and they survive.
    void Close();
    // Queries may run again: the start of a Connect.
    void Resume();

    // Read-out for tests: credentials are saved for the next query.
    bool DigestSaved() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};
