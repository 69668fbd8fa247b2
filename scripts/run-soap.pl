#!/usr/bin/perl
# The run script's client of the daemon's SOAP service (SOAP::Lite, rpc/encoded).
#   run-soap.pl ENDPOINT index NAME SEED   creates the index NAME over SEED unless one of that
#                                          name exists, starts its crawl and waits for its end
#   run-soap.pl ENDPOINT search WORDS...   prints the first hits of a search
# ENDPOINT is http://user:password@host:port/soap.
use strict;
use warnings;
use SOAP::Lite;

my $ns = 'http://trawlnest.lumbrake.net/search/';
my ($endpoint, $command, @args) = @ARGV;
die "usage: run-soap.pl ENDPOINT index NAME SEED | search WORDS...\n" unless $command;
# Enum values come typed with their enum's name in the service namespace; without a service
# description SOAP::Lite reads them as the plain tokens they are.
for my $enum (qw(AuthType CookieParamType CookieActionType Frequency Cache QueryParser
                 AccessType PluginType Status CrawlError)) {
    no strict 'refs';
    *{"SOAP::Deserializer::as_$enum"} = sub { $_[1] };
}
my $soap = SOAP::Lite->uri($ns)->proxy($endpoint, timeout => 60);
$soap->on_action(sub { "$ns#$_[1]" });

sub call {
    my ($method, @params) = @_;
    my $r = $soap->call($method, @params);
    die "$method: " . $r->faultstring . "\n" if $r->fault;
    return $r;
}
sub int_param { SOAP::Data->name($_[0] => $_[1])->type('int') }
sub str_param { SOAP::Data->name($_[0] => $_[1])->type('string') }

sub archive_state {
    my ($id) = @_;
    my $info = call('GetArchiveInfo', int_param(id => $id))->result;
    return $info;
}

if ($command eq 'index') {
    my ($name, $seed) = @args;
    my $id;
    my $infos = call('EnumIndexConfigurations')->result || [];
    for my $info (@$infos) {
        $id = $info->{Index} if $info->{Name} eq $name;
    }
    if (!defined $id) {
        # Only URLs below the seed's folder (a file seed) or on its site (a web seed) are
        # crawled: the seed's prefix as a regular expression.
        my $prefix = $seed =~ m{^(\w+://[^/]*)/} && $seed !~ /^file:/i ? "$1/" : $seed =~ s{[^/]*$}{}r;
        (my $filter = $prefix) =~ s/([\$()*+.?\[\\\]^{|}])/\\$1/g;
        my $cfg = SOAP::Data->name(cfg => \SOAP::Data->value(
            str_param(Name => $name),
            SOAP::Data->name(Historicize => 'false')->type('boolean'),
            str_param(AdministrativeContact => ''),
            SOAP::Data->name(Seeds => [$seed]),
            SOAP::Data->name(IncludeFilters => ["^$filter.*\$"]),
            str_param(SchedulingFrequency => 'DISABLED'),
            int_param(SchedulingAttribute => 0),
            int_param(AccessTime => 0),
            int_param(PagesLimit => 0),
            int_param(DepthLimit => 0),
            int_param(GarbageLimit => 0)))->attr({'xsi:type' => 'tns:IndexConfiguration', 'xmlns:tns' => $ns});
        $id = call('AddIndex', $cfg)->result;
        # Readable by everyone, so that the public portal finds the documents too.
        my $r = call('GetArchiveConfiguration', int_param(id => $id));
        my ($arc, $magic) = ($r->result, ($r->paramsout)[0]);
        my @members = map { str_param($_ => $arc->{$_} // '') }
            qw(Name AdministrativeContact SchedulingFrequency DocumentCache);
        push @members, map { int_param($_ => $arc->{$_} // 0) }
            qw(Source Auth SchedulingAttribute AccessTime PagesLimit GarbageLimit);
        push @members, SOAP::Data->name(Historicize => $arc->{Historicize})->type('boolean');
        push @members, SOAP::Data->name(ACL => [SOAP::Data->name(item => \SOAP::Data->value(
            str_param(Name => 'All Users'), str_param(Access => 'READACCESS'),
            SOAP::Data->name(Deny => 'false')->type('boolean')))]);
        call('SetArchiveConfiguration', int_param(id => $id),
             SOAP::Data->name(cfg => \SOAP::Data->value(@members)), int_param(magic => $magic));
        print "Created index $id \"$name\" over $seed\n";
    } else {
        print "Index $id \"$name\" exists; crawling it again\n";
    }
    my $info = call('StartCrawl', int_param(arcid => $id))->result;
    my $deadline = time + 600;
    my $last = -1;
    while (time < $deadline) {
        $info = archive_state($id);
        my $docs = $info->{Documents} // 0;
        if ($docs != $last) {
            print "  crawling: $docs documents stored\n";
            $last = $docs;
        }
        last if $info->{Crawling} eq 'false' || $info->{Crawling} eq '0';
        sleep 1;
    }
    printf "Crawl of index %d ended: %d documents, %d errors\n", $id, $info->{Documents} // 0,
        $info->{Errors} // 0;
    exit 0;
}

if ($command eq 'search') {
    my $words = join(' ', @args);
    my $query = SOAP::Data->name(query => \SOAP::Data->value(
        SOAP::Data->name(Archives => [])->type('SOAP-ENC:Array'),
        int_param(Collection => -1), int_param(Watch => 0),
        int_param(FirstDoc => 0), int_param(LastDoc => 9),
        int_param(MinTime => 0), int_param(MaxTime => 0), int_param(MinScore => 0),
        str_param(Info => 'INFO_CONTEXT'), str_param(View => 'VIEW_PUBLISHED'),
        str_param(Sort => 'SORT_STANDARD'), str_param(Parser => 'NETPARSER'),
        str_param(QueryString => $words)));
    my $r = call('Query', $query);
    my ($results, $total) = ($r->result, ($r->paramsout)[0]);
    $results ||= [];
    print "Search \"$words\": $total documents\n";
    for my $hit (@$results) {
        my $title = $hit->{Title} // '';
        print "  $hit->{Url}", ($title ne '' ? "  \"$title\"" : ''), "\n";
    }
    exit 0;
}
die "run-soap.pl: unknown command $command\n";
