// Interface of the device's event service as the driver uses it: the GetEventInstances operation of
// the vendor's event namespace, version 1, over SOAP 1.2. soapcpp2 turns this into the client proxy
// EventBindingProxy at build time (axis/soap/CMakeLists.txt). The topic set's children are kept as
// literal XML texts: the topic registration reads them itself.
//
//gsoap ns1 service name: EventBinding
//gsoap ns1 service type: EventPortType
//gsoap ns1 service namespace: http://www.axis.com/vapix/ws/event1
//gsoap ns1 schema namespace: http://www.axis.com/vapix/ws/event1
//gsoap ns1 schema elementForm: qualified
//gsoap ns1 service method-protocol: GetEventInstances SOAP1.2
//gsoap ns1 service method-style: GetEventInstances document
//gsoap ns1 service method-encoding: GetEventInstances literal
//gsoap ns1 service method-action: GetEventInstances http://www.axis.com/vapix/ws/event1/GetEventInstances
//gsoap wstop schema namespace: http://docs.oasis-open.org/wsn/t-1
//gsoap wstop schema elementForm: qualified

#import "stlvector.h"

// wstop:TopicSet: one literal XML text per child element, in document order.
class wstop__TopicSetType {
  public:
    std::vector<_XML> __any;
};

class _ns1__GetEventInstances {
};

class _ns1__GetEventInstancesResponse {
  public:
    wstop__TopicSetType* wstop__TopicSet 0;
};

int __ns1__GetEventInstances(_ns1__GetEventInstances* ns1__GetEventInstances,
                             _ns1__GetEventInstancesResponse& ns1__GetEventInstancesResponse);
